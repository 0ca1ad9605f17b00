#!/usr/bin/env bash
# Builds everything and runs every test: the unit and end-to-end tests, the same suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded fuzz run.
# LAMP_FUZZ_SECONDS sets the fuzz time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

echo "== build and test"
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure

echo "== build and test under sanitizers"
cmake -S . -B build-sanitize -G Ninja -DLAMP_SANITIZE=ON -DLAMP_BENCHMARKS=OFF
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure

echo "== fuzz"
tools/fuzz.sh "${LAMP_FUZZ_SECONDS:-60}"
