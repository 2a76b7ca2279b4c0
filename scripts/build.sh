#!/usr/bin/env bash
# Builds the interface, then the native program and its tests into build/ (the bundle is build/Morvane.app).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MORVANE_BUILD_DIR:-build}

if [ -f ui/package.json ]; then
  (cd ui && npm run --silent build)
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
