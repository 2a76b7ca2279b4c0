#!/usr/bin/env bash
# Installs what is missing, builds once and runs every test: the native suites and end-to-end checks under
# CTest (in parallel), the same again built with clang under AddressSanitizer and UndefinedBehaviorSanitizer, a short
# run of every fuzz target, then the interface's suites. Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${MORVANE_BUILD_DIR:-build}
results="$root/$build_dir/test-results"

bash scripts/deps.sh || { echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh || { echo "0 passed, 1 failed"; exit 1; }
bash scripts/build.sh --sanitize || { echo "0 passed, 1 failed"; exit 1; }
rm -rf "$results" && mkdir -p "$results"

native_ok=0
(cd "$build_dir" && ctest -j"$(nproc)" --output-on-failure --output-junit "$results/ctest.xml") || native_ok=1
(
  source tests/sanitizers/options.sh
  # Whole stacks: the leak suppressions name system libraries, which a fast unwind from malloc never reaches.
  export ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0
  cd "${MORVANE_ASAN_BUILD_DIR:-build-asan}" &&
    ctest -j"$(nproc)" --output-on-failure --output-junit "$results/ctest-sanitized.xml"
) || native_ok=1
JUNIT="$results/fuzz.xml" bash scripts/fuzz.sh 10 || native_ok=1

ui_ok=0
if [ -f ui/package.json ]; then
  (cd ui && npm run --silent test -- --reporter=default --reporter=junit --outputFile.junit="$results/ui.xml") || ui_ok=1
  if grep -q '"e2e"' ui/package.json; then
    # One file at a time: with three windows playing at once, an HLS window's web process has frozen in a seek.
    (cd ui && MORVANE_E2E_JOBS=1 npm run --silent e2e -- --reporter=junit --outputFile="$results/e2e.xml") || ui_ok=1
  fi
fi

python3 - "$results" <<'PY'
import sys, glob, xml.etree.ElementTree as ET
passed = failed = skipped = 0
for f in glob.glob(sys.argv[1] + "/*.xml"):
    try:
        root = ET.parse(f).getroot()
    except ET.ParseError:
        failed += 1
        continue
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
PY
[ "$native_ok" -eq 0 ] && [ "$ui_ok" -eq 0 ]
