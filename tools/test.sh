#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end tests, the same suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzz run.
# LAMP_FUZZ_SECONDS sets the fuzz time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "== build and test"
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure | tee -a "$log"

echo "== build and test under sanitizers"
cmake -S . -B build-sanitize -G Ninja -DLAMP_SANITIZE=ON -DLAMP_BENCHMARKS=OFF
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure | tee -a "$log"

echo "== fuzz"
tools/fuzz.sh "${LAMP_FUZZ_SECONDS:-60}"

# Every step above stops the script on a failure, so reaching here means all passed.
passed=$(grep -hoE 'tests passed, 0 tests failed out of [0-9]+' "$log" | awk '{ n += $NF } END { print n + 0 }')
fuzzed=$(ls build-fuzz/tests/fuzz/*_fuzz | wc -l)
echo "all passed: $passed tests in two builds and $fuzzed fuzz targets"
echo "$((passed + fuzzed)) passed, 0 failed"
