#!/usr/bin/env bash
# With port 4000 already taken, the program reports the bind failure, keeps running and still opens its window.
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 4000))
s.listen(1)
print("listening", flush=True)
time.sleep(3600)
' >"$work/squatter.out" 2>&1 &
helper_pids+=($!)
wait_until 30 "the port squatter" grep -q listening "$work/squatter.out"

new_profile app
start_app app
wait_until 60 "the bind failure line" grep -q "^Velomarin HTTP failed to bind 127.0.0.1:4000: ." "$work/app/stderr"
grep -q "Address already in use" "$work/app/stderr" || fail "the line should carry the system's error: $(cat "$work/app/stderr")"
wait_until 60 "the window" window_open
wait_until 60 "the page to paint" page_rendered
screenshot window
kill -0 "${app_pid[app]}" || fail "the program ended"
[ "$(head -n 1 "$work/app/stdout")" = "Velomarin started." ] || fail "banner"
grep -q "HTTP running" "$work/app/stdout" && fail "the agent claims to run"
echo "PASS"
