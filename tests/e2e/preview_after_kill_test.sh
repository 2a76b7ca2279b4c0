#!/usr/bin/env bash
# Preview files around a kill and an unusable preview folder, with the real program:
# - the program killed outright while it downloads a page's preview file: once started again, the same request
#   downloads at once (the killed run's lock does not hold it up);
# - a read-only preview folder: /local-preview with pcm_fix=1 answers the error text within its limits, and no
#   thread of the program keeps spinning afterwards.
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

add_test_address

site="$work/site"
mkdir -p "$site"
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -shortest -movflags +faststart "$site/page.mp4"
ffmpeg -v error -f lavfi -i testsrc2=size=320x180:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 \
    -c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le -shortest "$work/pcm.mov"

# A slow host: a download takes seconds, so the kill lands in its middle.
serve_site "$site" --pause 0.02
page="http://$address:$site_port/page.mp4"
encoded_page=$(url_quote "$page")

new_profile app
trap 'status=$?; [ "$status" -eq 0 ] || tail -n 30 "$(log_file app)" 2>/dev/null; cleanup' EXIT
previews="$work/app/tmp/morvane-$(id -u)/velomarin_preview_cache"
downloading() { compgen -G "$previews/*.lock" >/dev/null && pgrep -P "${app_pid[app]}" >/dev/null; }

# Killed in the middle of a preview download.
start_agent app
agent -m 120 -o /dev/null "http://127.0.0.1:4000/yt-preview-cache?url=$encoded_page" &
helper_pids+=($!)
wait_until 60 "the preview download" downloading
kill -KILL "${app_pid[app]}"
wait "${app_pid[app]}" 2>/dev/null || true

start_agent app
answer=$(agent -m 120 "http://127.0.0.1:4000/yt-preview-cache?url=$encoded_page")
grep -q '"ok":true' <<<"$answer" || fail "the preview after the restart: $answer"
echo "preview after the kill: $answer"

# A read-only preview folder (a read-only bind mount in a mount namespace of the program's own).
stop_app app
# shellcheck disable=SC2016,SC2046
unshare -m --propagation private sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' \
    sh "$previews" env $(profile_env app) "$exe" >"$work/app/stdout" 2>"$work/app/stderr" &
app_pid[app]=$!
agent_ready app
encoded_mov=$(url_quote "$work/pcm.mov")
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
