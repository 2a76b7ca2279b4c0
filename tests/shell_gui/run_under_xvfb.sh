#!/usr/bin/env bash
# Runs a test program under a private X server.
set -euo pipefail
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1400x900x24 -nolisten tcp" "$@"
