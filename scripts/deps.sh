#!/usr/bin/env bash
# Installs what is missing on a Debian 12 machine: Debian's packages, then the interface's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev llvm
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  yt-dlp ffmpeg
  xvfb xauth x11-utils xdotool imagemagick tesseract-ocr iproute2 chromium minisign wrk nginx-light
  librsvg2-bin desktop-file-utils dbus-daemon python3-fusepy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  stamp=ui/node_modules/.morvane-lock
  if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi
