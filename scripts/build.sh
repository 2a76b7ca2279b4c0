#!/usr/bin/env bash
# Builds the interface, then the native program and its tests into build/ (the bundle is build/Morvane.app).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MORVANE_BUILD_DIR:-build}

if [ -f ui/package.json ]; then
  (cd ui && npm run --silent build)
fi
launcher=()
# A compiler cache makes rebuilds in other checkouts of the tree cheap; the build works without it.
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
