#!/usr/bin/env bash
# Start-up rotates a log larger than 5,242,880 bytes into velomarin.1.log (replacing an older one) and leaves a log
# of exactly that size in place.
source "$(dirname "$0")/shell_lib.sh"
enter_sandbox "$@"

size_is() { [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$2" ]; }
size_at_least() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -ge "$2" ]; }

# check_start PROFILE SIZE ROTATED
check_start() {
    local name=$1 size=$2 rotated=$3
    new_profile "$name"
    local log
    log=$(log_file "$name")
    local folder
    folder=$(dirname "$log")
    mkdir -p "$folder"
    head -c "$size" /dev/zero | tr '\0' 'x' >"$log"
    echo "older generation" >"$folder/velomarin.1.log"
    start_app "$name"
    if [ "$rotated" = yes ]; then
        wait_until 60 "the previous generation" size_is "$folder/velomarin.1.log" "$size"
        wait_until 60 "the start marker in the new log" cmp -s "$log" <(printf '\n--- Velomarin Started ---\n')
        [ "$(stat -c %s "$folder/velomarin.1.log")" = "$size" ] || fail "$name: previous generation has the wrong size"
    else
        wait_until 60 "the start marker appended" size_at_least "$log" $((size + 27))
        [ "$(cat "$folder/velomarin.1.log")" = "older generation" ] || fail "$name: rotated a log of $size bytes"
        [ "$(stat -c %s "$log")" = $((size + 27)) ] || fail "$name: log size after start"
        cmp -s <(tail -c 27 "$log") <(printf '\n--- Velomarin Started ---\n') || fail "$name: marker"
    fi
    wait_until 60 "the banner" grep -qx "Velomarin started." "$work/$name/stdout"
    kill "${app_pid[$name]}"
    wait "${app_pid[$name]}" 2>/dev/null || true
    unset "app_pid[$name]"
}

check_start over 5242881 yes
check_start exact 5242880 no
echo "PASS"
