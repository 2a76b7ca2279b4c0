#!/usr/bin/env bash
# Pages whose video addresses a browser accepts as written, through the real program over HTTP: a page whose
# <video> names "a b é|x.mp4" (a space, a non-ASCII letter and "|"), and a plain-http direct .mp4. Each resolves
# to a preview stream, the agent's stream proxy relays the file byte for byte, and a clip of the page exports.
# The site is served over plain http from a test address (the preview client refuses loopback).
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

add_test_address

# A 6-second H.264 + AAC file with a key frame every second, under both names.
site="$work/site"
mkdir -p "$site"
ffmpeg -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest -movflags +faststart "$site/plain.mp4"
odd_name='a b é|x.mp4'
cp "$site/plain.mp4" "$site/$odd_name"
printf '<html><head><title>Odd names</title></head><body><video src="%s"></video></body></html>\n' "$odd_name" \
    >"$site/page.html"

serve_site "$site"
origin="http://$address:$site_port"

new_profile app
start_agent app
out="$work/out"
mkdir -p "$out"

exports=0
exports_done() { [ "$(grep -c 'fast export-all-done emit' "$(log_file app)")" -ge "$exports" ]; }
# check PAGE NAME: resolve, preview and export of one page; NAME names the clip.
check() {
    local page=$1 name=$2
    local resolved preview
    resolved=$(agent -m 120 "http://127.0.0.1:4000/resolve?url=$(url_quote "$page")")
    preview=$(python3 -c 'import json, sys; a = json.loads(sys.argv[1]); print(a["preview"]["url"])' "$resolved") ||
        fail "$page did not resolve: $resolved"
    [ -n "$preview" ] || fail "$page has no preview stream: $resolved"

    # The proxied stream is the file, whole and from an offset.
    agent -m 120 -o "$work/$name.body" "http://127.0.0.1:4000/preview-stream?url=$(url_quote "$preview")"
    cmp "$work/$name.body" "$site/plain.mp4" || fail "$name: the proxied stream differs from the file"
    agent -m 120 -H 'Range: bytes=1000-1999' -o "$work/$name.range" \
        "http://127.0.0.1:4000/preview-stream?url=$(url_quote "$preview")"
    cmp "$work/$name.range" <(tail -c +1001 "$site/plain.mp4" | head -c 1000) || fail "$name: the range differs"

    # A clip 2.5-4.5 s of the page.
    local body status
    body=$(printf '{"clips":[{"start":2.5,"end":4.5,"name":"%s"}],"url":"%s","mode":"speed","codec":"universal","export_path":"%s","client_export_id":"%s"}' \
        "$name" "$page" "$out" "$name")
    status=$(agent -m 120 -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' --data "$body" \
        http://127.0.0.1:4000/download-all)
    [ "$status" = 202 ] || fail "/download-all answered $status"
    exports=$((exports + 1))
    wait_until 180 "the export's end" exports_done
    [ -f "$out/$name.mp4" ] || fail "no clip $name; log: $(tail -n 30 "$(log_file app)")"
    local duration frames
    duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$out/$name.mp4")
    [ "$duration" = 2.000000 ] || fail "$name: clip duration $duration"
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
        "$out/$name.mp4")
    [ "$frames" = 50 ] || fail "$name: clip frames $frames"
}

check "$origin/page.html" odd
check "$origin/plain.mp4" plain

echo "PASS"
