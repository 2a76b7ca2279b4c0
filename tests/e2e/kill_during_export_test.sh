#!/usr/bin/env bash
# The real program killed outright (SIGKILL) in the middle of a speed-mode export of a page, a quality-mode export
# of a page, an export of a local file and the download of a whole video: within a second none of its tools runs any
# more, and once the program has started again nothing of the killed run is left in its private temporary folder,
# nor a hidden or partial file in the export folder.
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

add_test_address

# A 40-second 720p page, heavy enough that every road is still encoding or downloading when the kill comes.
site="$work/site"
mkdir -p "$site"
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=40 -f lavfi -i sine=frequency=440:duration=40 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 -c:a aac -shortest -movflags +faststart "$site/clip.mp4"
cp "$site/clip.mp4" "$work/local.mp4"
serve_site "$site"

# The program's processes: every descendant of the pid, as "pid comm" lines.
cat >"$work/procs.py" <<'EOF'
import os, sys
def stat(pid):
    try:
        text = open("/proc/%s/stat" % pid).read()
    except OSError:
        return None
    close = text.rindex(")")
    fields = text[close + 2:].split()
    return text[text.index("(") + 1:close], fields[0], int(fields[1])
def descendants(root):
    table = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            s = stat(pid)
            if s and s[1] != "Z":
                table.setdefault(s[2], []).append((int(pid), s[0]))
    out, todo = [], [root]
    while todo:
        for pid, comm in table.get(todo.pop(), []):
            out.append((pid, comm))
            todo.append(pid)
    return out
if sys.argv[1] == "tree":
    for pid, comm in descendants(int(sys.argv[2])):
        print(pid, comm)
else:  # running PID...: the ones that still run (a zombie has ended)
    for pid in sys.argv[2:]:
        s = stat(pid)
        if s and s[1] != "Z":
            print(pid, s[0])
EOF
tree_of() { /usr/bin/python3 "$work/procs.py" tree "$1"; }
still_running() { /usr/bin/python3 "$work/procs.py" running "$@"; }
tool_running() { tree_of "${app_pid[app]}" | grep -qE ' (ffmpeg|yt-dlp)$'; }
nothing_runs() { [ -z "$(still_running "$@")" ]; }

new_profile app
# A failure shows what the program logged.
trap 'status=$?; [ "$status" -eq 0 ] || tail -n 30 "$(log_file app)" 2>/dev/null; cleanup' EXIT
temp_root="$work/app/tmp/morvane-$(id -u)"
out="$work/out"
mkdir -p "$out"

# One road at a time: start the export, wait until a tool of it runs and its temporaries exist (those matching the
# glob when one is given), kill the program.
kill_during() {
    local what=$1 body=$2 temporaries=${3:-morvane_*}
    start_agent app
    local status
    status=$(agent -m 30 -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' --data "$body" \
        http://127.0.0.1:4000/download-all)
    [ "$status" = 202 ] || fail "$what: /download-all answered $status"
    has_temporaries() { compgen -G "$temp_root/$temporaries" >/dev/null; }
    wait_until 120 "$what: a tool at work" tool_running
    wait_until 120 "$what: its temporary files" has_temporaries
    # The web view's own processes follow their own rules; the tools are what must not run on.
    local pids
    pids=$(tree_of "${app_pid[app]}" | awk '$2 !~ /^WebKit/ { print $1 }')
    kill -KILL "${app_pid[app]}"
    wait "${app_pid[app]}" 2>/dev/null || true
    local deadline=$((SECONDS + 1))
    # shellcheck disable=SC2086
    until nothing_runs $pids; do
        ((SECONDS <= deadline)) || fail "$what: still running a second after the kill: $(still_running $pids | tr '\n' ' ')"
        sleep 0.05
    done
    echo "$what: killed with $(wc -w <<<"$pids") processes; none runs"
}

clips='[{"start":1,"end":39,"name":"one"},{"start":2,"end":38,"name":"two"},{"start":3,"end":37,"name":"three"}]'
page="http://$address:$site_port/clip.mp4"
kill_during "speed export" \
    "{\"clips\":$clips,\"url\":\"$page\",\"mode\":\"speed\",\"codec\":\"universal\",\"export_path\":\"$out\",\"client_export_id\":\"s\"}"
kill_during "quality export" \
    "{\"clips\":$clips,\"url\":\"$page\",\"mode\":\"quality\",\"codec\":\"universal\",\"quality_reencode_h264\":true,\"export_path\":\"$out\",\"client_export_id\":\"q\"}"
kill_during "local export" \
    "{\"clips\":$clips,\"local_path\":\"$work/local.mp4\",\"codec\":\"universal\",\"export_path\":\"$out\",\"client_export_id\":\"l\"}"
# The whole video after a short clip, from a slow host so that its download is still running.
serve_site "$site" --pause 0.05
slow_page="http://$address:$site_port/clip.mp4"
kill_during "whole-video save" \
    "{\"clips\":[{\"start\":1,\"end\":2,\"name\":\"short\"}],\"url\":\"$slow_page\",\"mode\":\"speed\",\"codec\":\"universal\",\"keep_full\":true,\"export_path\":\"$out\",\"client_export_id\":\"w\"}" \
    'morvane_full_*/*.part'

# The next start clears what the killed runs left.
start_agent app
leftovers() { find "$temp_root" -name 'morvane_*' -o -name '*.lock' -o -name '*.part*'; }
wait_until 10 "the temporary folder to be cleared" test -z "$(leftovers)"
partial=$(find "$out" -name '.*' -o -name '*.part*')
[ -z "$partial" ] || fail "partial files in the export folder: $partial"

# Another account holds the usual temporary folder name: the export still runs, in a fresh folder of ours.
stop_app app
new_profile foreign
mkdir "$work/foreign/tmp/morvane-$(id -u)"
# Without root (inside a user namespace) the folder cannot be given away: a link to someone else's place stands in.
chown 12345:12345 "$work/foreign/tmp/morvane-$(id -u)" 2>/dev/null || {
    rmdir "$work/foreign/tmp/morvane-$(id -u)"
    ln -s / "$work/foreign/tmp/morvane-$(id -u)"
}
start_agent foreign
body="{\"clips\":[{\"start\":1,\"end\":3,\"name\":\"short\"}],\"local_path\":\"$work/local.mp4\",\"codec\":\"universal\",\"export_path\":\"$out\",\"client_export_id\":\"f\"}"
status=$(agent -m 30 -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' --data "$body" \
    http://127.0.0.1:4000/download-all)
[ "$status" = 202 ] || fail "foreign folder: /download-all answered $status"
wait_until 120 "the clip" test -s "$out/short.mp4"
! grep -q export_panicked "$(log_file foreign)" || fail "the export panicked"
grep -q "is not ours; using $work/foreign/tmp/morvane-$(id -u)\." "$(log_file foreign)" || fail "no log line for the taken folder"

echo "PASS"
