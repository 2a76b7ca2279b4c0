#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build (build-asan/, made by `scripts/build.sh --sanitize`) over its seeds in
# fuzz/corpus/<target>/ and then for SECONDS more (default 10), several targets at once. New inputs, logs and any
# crashing input go to a scratch folder, never into the tree; it is kept (and named) when a target fails. With
# JUNIT=<file>, writes one test case per target there. Exits non-zero when a target crashes, leaks or meets undefined
# behaviour.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/sanitizers/options.sh
build_dir=${MORVANE_ASAN_BUILD_DIR:-build-asan}
seconds=${1:-10}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in fuzz/corpus/*/; do
    targets+=("$(basename "$corpus")")
  done
fi
jobs=${MORVANE_FUZZ_JOBS:-$(($(nproc) > 1 ? $(nproc) / 2 : 1))}
work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-fuzz.XXXXXX")
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at once"

run_one() {
  local t=$1
  mkdir -p "$work/$t/new"
  "$build_dir/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$t/" "$work/$t/new" "fuzz/corpus/$t" >"$work/$t.log" 2>&1
  echo $? >"$work/$t.rc"
}
export -f run_one
export build_dir seconds work
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

python3 - "$work" "${JUNIT:-}" "${targets[@]}" <<'PY'
import sys, re, pathlib
from xml.sax.saxutils import escape, quoteattr
work, junit, targets = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
cases, failed = [], 0
for t in targets:
    log = (work / f"{t}.log").read_text(errors="replace") if (work / f"{t}.log").exists() else ""
    rc = (work / f"{t}.rc").read_text().strip() if (work / f"{t}.rc").exists() else "missing"
    runs = re.findall(r"stat::number_of_executed_units: (\d+)", log)
    ok = rc == "0"
    failed += not ok
    print(f"fuzz_{t}: {'ok' if ok else 'FAILED (exit ' + rc + ')'}, {runs[-1] if runs else 0} runs")
    if not ok:
        print("\n".join(log.splitlines()[-40:]))
    body = "" if ok else f"<failure message={quoteattr('exit ' + rc)}>{escape(log[-20000:])}</failure>"
    cases.append(f'<testcase classname="fuzz" name="{t}">{body}</testcase>')
if junit:
    pathlib.Path(junit).write_text(
        f'<?xml version="1.0"?>\n<testsuite name="fuzz" tests="{len(targets)}" failures="{failed}">'
        + "".join(cases) + "</testsuite>\n")
if failed:
    print(f"fuzz: inputs and logs kept in {work}")
sys.exit(1 if failed else 0)
PY
status=$?
[ "$status" -eq 0 ] && rm -rf "$work"
exit "$status"
