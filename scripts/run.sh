#!/usr/bin/env bash
# Installs what is missing, builds and starts Morvane.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
exec build/Morvane.app/Contents/MacOS/morvane "$@"
