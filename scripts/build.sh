#!/usr/bin/env bash
# Builds the interface, then the native program and its tests into build/ (the bundle is build/Morvane.app).
# With --sanitize: the native program, its tests and the fuzz targets once more, with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer, into build-asan/ (no benchmarks; it embeds the interface that the plain build made).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MORVANE_BUILD_DIR:-build}
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)

if [ "${1:-}" = --sanitize ]; then
  build_dir=${MORVANE_ASAN_BUILD_DIR:-build-asan}
  options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMORVANE_BUILD_FUZZ=ON -DMORVANE_BUILD_BENCH=OFF)
elif [ -f ui/package.json ]; then
  (cd ui && npm run --silent build)
fi
# A compiler cache makes rebuilds in other checkouts of the tree cheap; the build works without it.
command -v ccache >/dev/null 2>&1 && options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build_dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
