#!/usr/bin/env bash
# Runs a test program under a private X server.
set -euo pipefail
# Tests synthesise key presses as core X events, which GDK reads only with core device events.
export GDK_CORE_DEVICE_EVENTS=1
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1400x900x24 -nolisten tcp" "$@"
