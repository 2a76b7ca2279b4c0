#!/usr/bin/env bash
# The real program under a decimal-comma locale (de_DE.UTF-8, made with localedef into a private LOCPATH): GTK takes
# the locale at start-up, yet every number the program writes for a tool keeps its dot, so a clip 2.5-4.5 s of a
# page on loopback comes out 2.00 s long (the manifest's numbers are checked in the agent's resolution tests).
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

address=127.0.0.1

locales="$work/locales"
mkdir -p "$locales"
localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8"
# The locale takes effect: this shell's printf writes a decimal comma under it.
[ "$(env LOCPATH="$locales" LC_ALL=de_DE.UTF-8 bash -c 'printf %.1f 2')" = "2,0" ] || fail "the locale is not in force"

# A 6-second page: H.264 + AAC, a key frame every second.
site="$work/site"
mkdir -p "$site"
ffmpeg -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest -movflags +faststart "$site/clip.mp4"

# A file server with single byte ranges, as the stream hosts have.
cat >"$work/serve.py" <<'EOF'
import http.server, os, re, sys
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
        if with_body:
            with open(path, "rb") as f:
                f.seek(start)
                self.wfile.write(f.read(end - start + 1))
server = http.server.ThreadingHTTPServer((address, 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
EOF
/usr/bin/python3 "$work/serve.py" "$site" "$address" "$work/port" &
helper_pids+=($!)
wait_until 30 "the file server" test -s "$work/port"
origin="http://$address:$(cat "$work/port")"

new_profile app
out="$work/out"
mkdir -p "$out"
# shellcheck disable=SC2046
env $(profile_env app) LOCPATH="$locales" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 "$exe" >"$work/app/stdout" \
    2>"$work/app/stderr" &
app_pid[app]=$!
wait_until 60 "the agent" ping_agent
token_file="$work/app/data/com.morvane/agent-token"
wait_until 30 "the token file" test -s "$token_file"
token=$(cat "$token_file")
agent() { curl -s -m 120 -H "X-Morvane-Token: $token" "$@"; }

# A clip 2.5-4.5 s of the page.
body=$(printf '{"clips":[{"start":2.5,"end":4.5,"name":"cut"}],"url":"%s","mode":"speed","codec":"universal","export_path":"%s","client_export_id":"de"}' \
    "$origin/clip.mp4" "$out")
status=$(agent -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' --data "$body" \
    http://127.0.0.1:4000/download-all)
[ "$status" = 202 ] || fail "/download-all answered $status"
wait_until 180 "the export's end" grep -q 'fast export-all-done emit' "$(log_file app)"
[ -f "$out/cut.mp4" ] || fail "no clip; log: $(tail -n 30 "$(log_file app)")"
grep -qE '\[EXACT\] i=0 mark=2\.500 first_frame=2\.[0-9]{6} ' "$(log_file app)" ||
    fail "the cut's log line: $(grep EXACT "$(log_file app)")"
duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$out/cut.mp4")
[ "$duration" = 2.000000 ] || fail "clip duration $duration"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$out/cut.mp4")
[ "$frames" = 50 ] || fail "clip frames $frames"

echo "PASS"
