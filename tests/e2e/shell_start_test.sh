#!/usr/bin/env bash
# The real program under Xvfb in its own network namespace: banner, agent, window, start marks, token file, and a
# second launch that hands over and ends while the first keeps serving.
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

new_profile first
start_app first
out="$work/first/stdout"
wait_until 60 "the agent's start line" grep -qx "Velomarin HTTP running at http://localhost:4000" "$out"
[ "$(head -n 1 "$out")" = "Velomarin started." ] || fail "banner: $(head -n 1 "$out")"
[ "$(ping_agent)" = '{"status":"ok"}' ] || fail "/ping answered '$(ping_agent)'"
wait_until 60 "the window" window_open
wait_until 60 "the page to paint" page_rendered
screenshot window

# The configured window: 1280 x 800 with its menu bar (shell_desktop_test measures the page below the bar),
# resizable with no maximum and no minimum beyond what its contents need.
window_id=$(xwininfo -root -tree | awk '/"Morvane": \("morvane"/ { print $1; exit }')
geometry() { xwininfo -id "$window_id" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
configured() { [ "$(geometry)" = 1280x800 ]; }
wait_until 30 "the window at 1280x800" configured
hints=$(xprop -id "$window_id" WM_NORMAL_HINTS)
! grep -q 'maximum size' <<<"$hints" || fail "the window has a maximum size: $hints"
read -r min_w min_h < <(sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p' <<<"$hints")
((${min_w:-0} < 400 && ${min_h:-0} < 200)) || fail "the window has a minimum size: $hints"

# Start marks.
log=$(log_file first)
cmp -s <(head -c 27 "$log") <(printf '\n--- Velomarin Started ---\n') || fail "start marker missing in $log"
proof="$work/first/tmp/morvane-$(id -u)/velomarin_proof.txt"
[ "$(cat "$proof")" = "MAIN EXECUTED" ] || fail "proof file"
[ "$(stat -c %s "$proof")" = 14 ] || fail "proof file size"

# Token file: 48 lower-case hex digits, nothing else, owner-only.
token="$work/first/data/com.morvane/agent-token"
wait_until 30 "the token file" test -s "$token"
grep -qxE '[0-9a-f]{48}' "$token" || fail "token content: $(cat "$token")"
[ "$(stat -c %s "$token")" = 48 ] || fail "token size $(stat -c %s "$token")"
[ "$(stat -c %a "$token")" = 600 ] || fail "token mode $(stat -c %a "$token")"

# The single-instance guard lives in the runtime folder, private to the user.
[ "$(stat -c %a "$work/first/run/com.morvane")" = 700 ] || fail "runtime folder mode"

# What the program keeps for itself (the log names every page and folder, the web view holds the page's storage) is
# the user's alone: the log and its folder, and the web view's folders, which hold whatever modes the web view gives
# its own files. Another account, let into the test's folders, reads none of it.
webview="$work/first/data/com.morvane/webview"
page_storage() { find "$webview" -type f -name '*localstorage*' 2>/dev/null; }
has_page_storage() { [ -n "$(page_storage)" ]; }
wait_until 30 "the page's storage" has_page_storage
for private in "$(dirname "$log")" "$work/first/data/com.morvane" "$webview" "$webview/data" "$webview/cache"; do
    [ "$(stat -c %a "$private")" = 700 ] || fail "$private has mode $(stat -c %a "$private")"
done
[ "$(stat -c %a "$log")" = 600 ] || fail "log mode $(stat -c %a "$log")"
as_stranger() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
as_stranger true || fail "cannot act as another account (the check needs root)"
chmod 755 "$work"
for private in "$log" $(page_storage); do
    ! as_stranger cat "$private" >/dev/null 2>&1 || fail "another account read $private"
done
chmod 700 "$work"

token_before=$(cat "$token")

# A second launch with the same profile: its own banner and marker, exit 0, no second window.
mkdir -p "$work/second"
status=0
env $(profile_env first) timeout 120 "$exe" >"$work/second/stdout" 2>"$work/second/stderr" || status=$?
[ "$status" = 0 ] || fail "second launch exited $status"
[ "$(cat "$work/second/stdout")" = "Velomarin started." ] || fail "second launch printed: $(cat "$work/second/stdout")"
[ "$(grep -c -- '--- Velomarin Started ---' "$log")" = 2 ] || fail "expected two start markers"
kill -0 "${app_pid[first]}" || fail "the first instance ended"
[ "$(ping_agent)" = '{"status":"ok"}' ] || fail "the first instance stopped serving"
[ "$(window_count)" = 1 ] || fail "expected one window, found $(window_count)"
[ "$(cat "$token")" = "$token_before" ] || fail "the second launch replaced the token file"

echo "PASS"
