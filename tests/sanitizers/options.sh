# Sourced by the runs of the sanitizer build (scripts/test.sh, scripts/fuzz.sh): stop at the first report, and
# leave out what system libraries keep or do (the suppression files beside this one).
sanitizers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$sanitizers_dir/ubsan.supp
export LSAN_OPTIONS=suppressions=$sanitizers_dir/lsan.supp
unset sanitizers_dir
