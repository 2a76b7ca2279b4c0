#!/usr/bin/env bash
# The real program under a decimal-comma locale (de_DE.UTF-8, made with localedef into a private LOCPATH): GTK takes
# the locale at start-up, yet every number the program writes for a machine keeps its dot. A clip 2.5-4.5 s of a
# page comes out 2.00 s long, and the DASH manifest it synthesises for a page gives its duration with a dot.
# The pages are served over https from a test address (the preview client refuses loopback) with a test
# authority that the program trusts through a private mount namespace holding its own CA bundle.
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

add_test_address

locales="$work/locales"
mkdir -p "$locales"
localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8"
# The locale takes effect: this shell's printf writes a decimal comma under it.
[ "$(env LOCPATH="$locales" LC_ALL=de_DE.UTF-8 bash -c 'printf %.1f 2')" = "2,0" ] || fail "the locale is not in force"

# A 6-second page (H.264 + AAC, a key frame every second) and an on-demand DASH page of the same length.
site="$work/site"
mkdir -p "$site"
ffmpeg -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=6 -f lavfi -i sine=frequency=440:duration=6 \
    -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest -movflags +faststart "$site/clip.mp4"
ffmpeg -v error -f lavfi -i testsrc2=size=160x90:rate=25:duration=6 -c:v libx264 -pix_fmt yuv420p -g 25 -an \
    -movflags +dash+global_sidx -frag_duration 2000000 "$site/v.mp4"
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=6 -c:a aac -vn \
    -movflags +dash+global_sidx -frag_duration 2000000 "$site/a.m4a"
# The manifest names each rendition's byte layout (initialization up to the end of moov, the sidx as index).
python3 - "$site" <<'EOF'
import os, struct, sys
site = sys.argv[1]
def layout(name):
    data = open(os.path.join(site, name), "rb").read(65536)
    at, init_end, index = 0, None, None
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"moov":
            init_end = at + size - 1
        if kind == b"sidx":
            index = "%d-%d" % (at, at + size - 1)
            break
        at += size
    return '<BaseURL>%s</BaseURL><SegmentBase indexRange="%s"><Initialization range="0-%d"/></SegmentBase>' % (
        name, index, init_end)
mpd = ('<?xml version="1.0"?><MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT6S" '
       'minBufferTime="PT2S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"><Period>'
       '<AdaptationSet mimeType="video/mp4"><Representation id="v" codecs="avc1.64000c" width="160" height="90" '
       'bandwidth="200000">' + layout("v.mp4") + '</Representation></AdaptationSet>'
       '<AdaptationSet mimeType="audio/mp4"><Representation id="a" codecs="mp4a.40.2" audioSamplingRate="44100" '
       'bandwidth="64000">' + layout("a.m4a") + '</Representation></AdaptationSet></Period></MPD>')
open(os.path.join(site, "m.mpd"), "w").write(mpd)
EOF

# A test authority and a certificate for the test address; the program's tools and client read the system bundle.
certs="$work/certs"
mkdir -p "$certs"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/ca.key" -out "$certs/ca.pem" -days 2 \
    -subj "/CN=Morvane test authority" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$certs/host.key" -out "$certs/host.csr" -subj "/CN=$address" 2>/dev/null
printf 'subjectAltName=IP:%s\n' "$address" >"$certs/ext.cnf"
openssl x509 -req -in "$certs/host.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
    -out "$certs/host.pem" -days 2 -extfile "$certs/ext.cnf" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$certs/ca.pem" >"$certs/bundle.crt"

serve_site "$site" --tls "$certs/host.pem" "$certs/host.key"
origin="https://$address:$site_port"

new_profile app
out="$work/out"
mkdir -p "$out"
# shellcheck disable=SC2016,SC2046
unshare -m --propagation private sh -c 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"' \
    sh "$certs/bundle.crt" env $(profile_env app) LOCPATH="$locales" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 "$exe" \
    >"$work/app/stdout" 2>"$work/app/stderr" &
app_pid[app]=$!
agent_ready app

# The synthesised manifest of the DASH page.
mpd_page=$(url_quote "$origin/m.mpd")
resolved=$(agent -m 120 "http://127.0.0.1:4000/resolve?url=$mpd_page")
grep -q '"dash":true' <<<"$resolved" || fail "the DASH page did not resolve: $resolved"
manifest=$(curl -s -m 60 "http://127.0.0.1:4000/yt-dash.mpd?url=$mpd_page")
grep -qE 'mediaPresentationDuration="PT6\.[0-9]{3}S"' <<<"$manifest" || fail "manifest duration: $manifest"
grep -qE '\[DASH\] manifest: 1 video renditions \(90p\), 6\.[0-9]s' "$(log_file app)" || fail "the manifest's log line"

# A clip 2.5-4.5 s of the page.
body=$(printf '{"clips":[{"start":2.5,"end":4.5,"name":"cut"}],"url":"%s","mode":"speed","codec":"universal","export_path":"%s","client_export_id":"de"}' \
    "$origin/clip.mp4" "$out")
status=$(agent -m 120 -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' --data "$body" \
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
