#!/usr/bin/env bash
# `cmake --install` lays out the bundle with its tool links, a launcher that finds the bundle, and a desktop entry.
set -euo pipefail
build_dir=${MORVANE_BUILD_DIR:?MORVANE_BUILD_DIR must name the build folder}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/morvane-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
exe="$prefix/Morvane.app/Contents/MacOS/morvane"
[ -x "$exe" ] || fail "no program at $exe"
for tool in yt-dlp ffmpeg ffprobe; do
    [ "$(readlink "$prefix/Morvane.app/Contents/Resources/bin/$tool")" = "/usr/bin/$tool" ] || fail "$tool link"
done
launcher="$prefix/bin/morvane"
[ -x "$launcher" ] || fail "no launcher"
# The launcher resolves the bundle relative to itself, also through a link to it.
ln -s "$launcher" "$prefix/elsewhere"
target=$(sh -c 'here=$(dirname "$(readlink -f "$1")"); readlink -f "$here/../Morvane.app/Contents/MacOS/morvane"' _ "$prefix/elsewhere")
[ "$target" = "$(readlink -f "$exe")" ] || fail "launcher target $target"
grep -q "^exec \"\$here/../Morvane.app/Contents/MacOS/morvane\" \"\$@\"$" "$launcher" || fail "launcher body"
grep -qx "Exec=$prefix/bin/morvane" "$prefix/share/applications/morvane.desktop" || fail "desktop entry"
echo "PASS"
