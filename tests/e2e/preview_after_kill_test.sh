#!/usr/bin/env bash
# Preview files around a kill and an unusable preview folder, with the real program:
# - the program killed outright while it downloads a page's preview file: once started again, the same request
#   downloads at once (the killed run's lock does not hold it up);
# - a read-only preview folder: /local-preview with pcm_fix=1 answers the error text within its limits, and no
#   thread of the program keeps spinning afterwards.
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

address=100.64.0.1
ip addr add "$address/32" dev lo

site="$work/site"
mkdir -p "$site"
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest -movflags +faststart "$site/page.mp4"
ffmpeg -v error -f lavfi -i testsrc2=size=320x180:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
    -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest "$work/pcm.mov"

# A slow file server with byte ranges: a download takes seconds, so the kill lands in its middle.
cat >"$work/slow.py" <<'EOF'
import http.server, os, re, sys, time
root, address, port_file = sys.argv[1:4]
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_HEAD(self):
        self.serve(False)
    def do_GET(self):
        self.serve(True)
    def serve(self, with_body):
        path = os.path.join(root, os.path.basename(self.path.split("?")[0]))
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = os.path.getsize(path)
        start, end, status = 0, size - 1, 200
        m = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        if m:
            start = int(m.group(1))
            end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            status = 206
        self.send_response(status)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if not with_body:
            return
        with open(path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = f.read(min(32768, left))
                self.wfile.write(chunk)
                left -= len(chunk)
                time.sleep(0.02)
server = http.server.ThreadingHTTPServer((address, 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
EOF
/usr/bin/python3 "$work/slow.py" "$site" "$address" "$work/port" 2>/dev/null &
helper_pids+=($!)
wait_until 30 "the page server" test -s "$work/port"
page="http://$address:$(cat "$work/port")/page.mp4"
encoded_page=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$page")

new_profile app
trap 'status=$?; [ "$status" -eq 0 ] || tail -n 30 "$(log_file app)" 2>/dev/null; cleanup' EXIT
previews="$work/app/tmp/morvane-$(id -u)/velomarin_preview_cache"
agent() { curl -s -H "X-Morvane-Token: $(cat "$work/app/data/com.morvane/agent-token")" "$@"; }
ready() { wait_until 60 "the agent" ping_agent; }
downloading() { compgen -G "$previews/*.lock" >/dev/null && pgrep -P "${app_pid[app]}" >/dev/null; }

# Killed in the middle of a preview download.
start_app app
ready
agent -m 120 -o /dev/null "http://127.0.0.1:4000/yt-preview-cache?url=$encoded_page" &
helper_pids+=($!)
wait_until 60 "the preview download" downloading
kill -KILL "${app_pid[app]}"
wait "${app_pid[app]}" 2>/dev/null || true

start_app app
ready
answer=$(agent -m 120 "http://127.0.0.1:4000/yt-preview-cache?url=$encoded_page")
grep -q '"ok":true' <<<"$answer" || fail "the preview after the restart: $answer"
echo "preview after the kill: $answer"

# A read-only preview folder (a read-only bind mount in a mount namespace of the program's own).
kill "${app_pid[app]}"
wait "${app_pid[app]}" 2>/dev/null || true
wait_until 30 "the port to be free" bash -c '! curl -s -m 1 http://127.0.0.1:4000/ping'
# shellcheck disable=SC2016,SC2046
unshare -m --propagation private sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' \
    sh "$previews" env $(profile_env app) "$exe" >"$work/app/stdout" 2>"$work/app/stderr" &
app_pid[app]=$!
ready
encoded_mov=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$work/pcm.mov")
started=$SECONDS
code=$(agent -m 90 -o "$work/answer" -w '%{http_code}' "http://127.0.0.1:4000/local-preview?path=$encoded_mov&pcm_fix=1")
[ "$code" = 500 ] || fail "read-only folder: /local-preview answered $code"
grep -q '^pcm_fix_failed: ' "$work/answer" || fail "read-only folder: $(cat "$work/answer")"
((SECONDS - started < 60)) || fail "read-only folder: the answer took $((SECONDS - started)) s"

# No thread spins afterwards: over three seconds the program uses well under one second of processor time.
cpu() { awk '{ print $14 + $15 }' "/proc/${app_pid[app]}/stat"; }
ticks=$(getconf CLK_TCK)
before=$(cpu)
sleep 3
used=$(($(cpu) - before))
((used < ticks)) || fail "the program used $used ticks of $((3 * ticks)) after answering"

echo "PASS"
