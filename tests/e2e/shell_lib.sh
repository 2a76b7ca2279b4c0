# Helpers for end-to-end runs of the real program; sourced by tests/e2e/shell_*_test.sh.
#
#   source "$(dirname "$0")/shell_lib.sh"
#   enter_sandbox "$@"           # re-runs the script in its own network namespace under Xvfb
#   new_profile a                # private HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, TMPDIR under $work/a
#   start_app a                  # the real program, in the background; pid in app_pid[a]
#   wait_until 60 "HTTP line" grep -q "HTTP running" "$work/a/stdout"
set -euo pipefail

build_dir=${MORVANE_BUILD_DIR:?MORVANE_BUILD_DIR must name the build folder}
exe="$build_dir/Morvane.app/Contents/MacOS/morvane"
results="$build_dir/test-results"
test_name=$(basename "$0" .sh)
# The version this build was made with, as its configuration states it.
app_version=$(sed -n 's/.*VERSION = "\(.*\)";/\1/p' "${MORVANE_SOURCE_DIR:-$(dirname "$0")/../..}/src/shell/config/app_config.h")

# Re-executes the calling script inside a network namespace of its own (loopback only, so port 4000 is ours)
# and under a private X server.
enter_sandbox() {
    if [ -z "${MORVANE_E2E_INSIDE:-}" ]; then
        [ -x "$exe" ] || { echo "FAIL: $exe is not built"; exit 1; }
        # As root a plain network namespace; otherwise one inside a user namespace of our own.
        local unshare=(unshare -n)
        [ "$(id -u)" -eq 0 ] || unshare=(unshare -r -n)
        exec env MORVANE_E2E_INSIDE=1 "${unshare[@]}" \
            xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1400x900x24 -nolisten tcp" bash "$0" "$@"
    fi
    ip link set lo up
    unset DBUS_SESSION_BUS_ADDRESS
    work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-e2e-XXXXXX")
    declare -gA app_pid=()
    declare -ga helper_pids=()
    trap cleanup EXIT
}

cleanup() {
    local status=$?
    local pid
    for pid in "${app_pid[@]}" "${helper_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${app_pid[@]}" "${helper_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -ne 0 ]; then
        local f
        for f in "$work"/*/stdout "$work"/*/stderr; do
            [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }
        done
    fi
    rm -rf "$work"
    exit "$status"
}

fail() {
    echo "FAIL: $*"
    exit 1
}

# new_profile NAME: a fresh user profile; its variables are read by start_app and the checks.
new_profile() {
    local p="$work/$1"
    mkdir -p "$p/home" "$p/data" "$p/run" "$p/tmp"
    chmod 700 "$p/run"
}

profile_env() {
    local p="$work/$1"
    echo HOME="$p/home" XDG_DATA_HOME="$p/data" XDG_RUNTIME_DIR="$p/run" TMPDIR="$p/tmp"
}

log_file() { echo "$work/$1/home/Library/Logs/Velomarin/velomarin.log"; }

# start_app NAME: starts the program in the background with the profile NAME.
start_app() {
    local p="$work/$1"
    # shellcheck disable=SC2046
    env $(profile_env "$1") "$exe" >"$p/stdout" 2>"$p/stderr" &
    app_pid[$1]=$!
}

# run_app NAME: runs the program in the foreground (bounded by a generous limit) and prints its exit status.
run_app() {
    local p="$work/$1"
    local status=0
    # shellcheck disable=SC2046
    env $(profile_env "$1") timeout 120 "$exe" >"$p/stdout" 2>"$p/stderr" || status=$?
    echo "$status"
}

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds or the deadline passes.
wait_until() {
    local limit=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || fail "timed out waiting for: $what"
        sleep 0.1
    done
}

window_count() {
    xwininfo -root -tree | grep -c '"Morvane": ("morvane"' || true
}

window_open() { [ "$(window_count)" -ge 1 ]; }

# screenshot LABEL: the whole screen into build/test-results/screenshots/<test>-<label>.png.
screenshot() {
    mkdir -p "$results/screenshots"
    local file="$results/screenshots/$test_name-$1.png"
    import -window root "$file"
    echo "screenshot: $file"
}

# The display's visible top-level windows (menus and other popups included), one id a line.
visible_windows() {
    xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | sort
}

# True once the visible windows differ from BEFORE (a visible_windows listing) and are no fewer: a popup opened, or
# one took another's place.
popup_changed() {
    local now
    now=$(visible_windows)
    [ "$now" != "$1" ] && [ "$(wc -l <<<"$now")" -ge "$(wc -l <<<"$1")" ]
}

# True when the screen shows the same as at the previous call: what the last input asked for has been drawn.
screen_settled() {
    local now last
    now=$(import -window root rgb:- | md5sum)
    last=$(cat "$work/.screen" 2>/dev/null || true)
    echo "$now" >"$work/.screen"
    [ "$now" = "$last" ]
}

ping_agent() {
    curl -s -m 5 http://127.0.0.1:4000/ping
}

# agent_ready NAME: waits until the program with the profile NAME answers on port 4000 and has written its token
# for scripts, and sets token to it (a new one each run).
agent_ready() {
    local token_file="$work/$1/data/com.morvane/agent-token"
    wait_until 60 "the agent" ping_agent
    wait_until 30 "the token file" test -s "$token_file"
    token=$(cat "$token_file")
}

# start_agent NAME: start_app NAME, then agent_ready NAME.
start_agent() {
    start_app "$1"
    agent_ready "$1"
}

# agent CURL-ARGUMENTS...: curl -s with the running program's token (give its time limit with -m).
agent() { curl -s -H "X-Morvane-Token: $token" "$@"; }

# stop_app NAME: ends the program (SIGTERM), reaps it and waits until port 4000 is free for the next start.
stop_app() {
    kill "${app_pid[$1]}"
    wait "${app_pid[$1]}" 2>/dev/null || true
    wait_until 30 "the port to be free" bash -c '! curl -s -m 1 http://127.0.0.1:4000/ping'
}

# url_quote TEXT: TEXT percent-encoded as one query value (every reserved character encoded).
url_quote() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }

# True once the web view shows something other than a blank area (the page has painted).
page_rendered() {
    local deviation
    deviation=$(import -window root -crop 1200x700+20+40 +repage png:- | convert - -format '%[fx:standard_deviation]' info:)
    awk -v d="$deviation" 'BEGIN { exit !(d > 0.001) }'
}

# start_collector: a loopback server for the reports of a script run in the page. Its request handling is the
# Python class Handler read from standard input, where `reports` names the folder $reports; sets collector to its
# address.
start_collector() {
    {
        printf '%s\n' 'import http.server, os, sys' 'reports = sys.argv[1]'
        cat
        printf '%s\n' 'server = http.server.HTTPServer(("127.0.0.1", 0), Handler)' \
            'with open(os.path.join(reports, ".port"), "w") as f:' \
            '    f.write(str(server.server_port))' \
            'server.serve_forever()'
    } >"$work/collector.py"
    /usr/bin/python3 "$work/collector.py" "$reports" </dev/null &
    helper_pids+=($!)
    wait_until 30 "the collector" test -s "$reports/.port"
    collector="http://127.0.0.1:$(cat "$reports/.port")"
}

# Puts the test address on the namespace's loopback, as $address: pages are served from it (the program refuses
# pages on loopback).
add_test_address() {
    address=100.64.0.1
    ip addr add "$address/32" dev lo
}

# Serves a folder from the test address with single byte ranges (range_server.py; its options follow the folder)
# and sets site_port once it listens.
serve_site() {
    local folder=$1
    shift
    local port_file="$work/site-port-$RANDOM$RANDOM"
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/range_server.py" "$folder" "$address" "$port_file" "$@" \
        2>/dev/null &
    helper_pids+=($!)
    wait_until 30 "the file server" test -s "$port_file"
    site_port=$(cat "$port_file")
}
