#!/usr/bin/env bash
# The real agent against hostile local clients: 1 GiB bodies without the token (answered on the head, memory
# unmoved), a body that stalls (closed within the deadline), JSON nested a million deep (400, the program lives on),
# 600 preview streams that never read from an upstream that trickles while an export cancel must answer at once, and
# another account's connections (closed without an answer).
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

# The trickling upstream's test address, on this namespace's loopback only.
upstream=100.64.0.1
ip addr add "$upstream/32" dev lo

new_profile app
start_app app
wait_until 60 "the agent's start line" grep -qx "Velomarin HTTP running at http://localhost:4000" "$work/app/stdout"
token_file="$work/app/data/com.morvane/agent-token"
wait_until 30 "the token file" test -s "$token_file"

/usr/bin/python3 "$(dirname "$0")/hostile_clients.py" "${app_pid[app]}" "$(cat "$token_file")" "$upstream" ||
    fail "hostile clients: $? rows failed"
kill -0 "${app_pid[app]}" || fail "the program ended"
echo "PASS"
