#!/usr/bin/env bash
# `cmake --install` lays out what a desktop needs: a launcher that finds the bundle, the bundle with the tool links
# of the build and the connect guard, a desktop entry that desktop-file-validate accepts and whose Exec= and Icon=
# resolve, and the icons in the hicolor theme. The prefix holds a space, so Exec= must be quoted. Also: the build
# links the bundle's tools to those first on PATH, so a newer yt-dlp ahead of Debian's wins.
set -euo pipefail
build_dir=${MORVANE_BUILD_DIR:?MORVANE_BUILD_DIR must name the build folder}
source_dir=${MORVANE_SOURCE_DIR:?MORVANE_SOURCE_DIR must name the source folder}
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix="$work/my prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
bundle="$prefix/lib/morvane/Morvane.app"
exe="$bundle/Contents/MacOS/morvane"
[ -x "$exe" ] || fail "no program at $exe"
# The connect guard ships beside the program, in the built bundle and the installed one, and works in a Debian tool:
# in an empty network namespace a connection it refuses fails with EACCES rather than as unreachable.
for macos in "$build_dir/Morvane.app/Contents/MacOS" "$bundle/Contents/MacOS"; do
    guard="$macos/morvane-connect-guard.so"
    [ -f "$guard" ] || fail "no connect guard at $guard"
    answer=$(cd "$macos" && LD_PRELOAD=./morvane-connect-guard.so MORVANE_TOOL_PROXY_PORT=1 unshare -n /usr/bin/python3 -c '
import errno, socket
try:
    socket.create_connection(("127.0.0.1", 9), timeout=5)
except OSError as e:
    print(errno.errorcode.get(e.errno, e.errno))')
    [ "$answer" = EACCES ] || fail "the connect guard at $guard did not refuse: $answer"
done
for tool in yt-dlp ffmpeg ffprobe; do
    [ "$(readlink "$bundle/Contents/Resources/bin/$tool")" = "$(readlink "$build_dir/Morvane.app/Contents/Resources/bin/$tool")" ] ||
        fail "$tool link differs from the build's"
done

# The launcher resolves the bundle relative to itself, also through a link to it.
launcher="$prefix/bin/morvane"
[ -x "$launcher" ] || fail "no launcher"
ln -s "$launcher" "$work/elsewhere"
target=$(sed -n 's/^exec "\$here\/\(.*\)" "\$@"$/\1/p' "$launcher")
[ -n "$target" ] || fail "launcher body: $(cat "$launcher")"
[ "$(readlink -f "$(dirname "$(readlink -f "$work/elsewhere")")/$target")" = "$(readlink -f "$exe")" ] ||
    fail "the launcher does not reach $exe"

entry="$prefix/share/applications/morvane.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
cat "$entry"
grep -qx "Exec=\"$prefix/bin/morvane\"" "$entry" || fail "Exec= is not the quoted launcher"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -n "$icon" ] || fail "no Icon="
for size in 16 32 48 64 128 256 512; do
    png="$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
    [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "icon $png"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
# Tool links follow PATH at build time: a stand-in yt-dlp first on PATH wins over Debian's.
mkdir -p "$work/newer"
printf '#!/bin/sh\necho 2099.12.31\n' >"$work/newer/yt-dlp"
chmod +x "$work/newer/yt-dlp"
PATH="$work/newer:$PATH" cmake -DBUNDLE="$work/Test.app" -P "$source_dir/cmake/LinkTools.cmake" >/dev/null
[ "$(readlink "$work/Test.app/Contents/Resources/bin/yt-dlp")" = "$work/newer/yt-dlp" ] || fail "yt-dlp not the newer one"
[ "$(readlink "$work/Test.app/Contents/Resources/bin/ffmpeg")" = "$(command -v ffmpeg)" ] || fail "ffmpeg link"
PATH="/usr/bin:$PATH" cmake -DBUNDLE="$work/Test.app" -P "$source_dir/cmake/LinkTools.cmake" >/dev/null
[ "$(readlink "$work/Test.app/Contents/Resources/bin/yt-dlp")" = /usr/bin/yt-dlp ] || fail "yt-dlp not relinked"
echo "PASS"
