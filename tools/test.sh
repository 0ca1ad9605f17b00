#!/usr/bin/env bash
# Installs what the tests need, then runs every check: the formatting of the C++ sources,
# the unit and end-to-end tests, the same suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a bounded fuzz run. Each build has its own tree,
# configured here with the tests on, so no earlier configure can take tests away; a stage
# that finds no tests fails. Every stage runs even when one fails. The last line counts
# what passed, failed and was skipped over all stages; the status is 1 if anything failed.
# LAMP_FUZZ_SECONDS sets the fuzz time per target (default 60).
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1

passed=0
failed=0
skipped=0
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# tally_junit FILE: adds one CTest run's counts; a run of no tests is a failure.
tally_junit() {
    local counts tests failures skips
    counts=$(python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    suite = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    print("0 0 0")
    sys.exit()
count = lambda name: int(suite.get(name, "0"))
print(count("tests"), count("failures"), count("skipped") + count("disabled"))
PY
)
    read -r tests failures skips <<<"$counts"
    if [ "$tests" = 0 ]; then
        echo "FAILED: no tests found"
        failed=$((failed + 1))
        return
    fi
    passed=$((passed + tests - failures - skips))
    failed=$((failed + failures))
    skipped=$((skipped + skips))
}

# test_build NAME TREE CMAKE-OPTIONS... [-- ENVIRONMENT...]: configures and builds a tree
# with the tests on, and runs its tests.
test_build() {
    local name=$1 tree=$2
    shift 2
    local options=() environment=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
    [ $# -gt 0 ] && shift && environment=("$@")
    echo "== $name"
    if ! cmake -S . -B "$tree" -G Ninja -DLAMP_TESTS=ON "${options[@]}" || ! cmake --build "$tree"; then
        echo "FAILED: the build of $tree"
        failed=$((failed + 1))
        return
    fi
    rm -f "$results/$name.xml"
    env "${environment[@]}" ctest --test-dir "$tree" --output-on-failure --no-tests=error \
        --output-junit "$results/$name.xml"
    tally_junit "$results/$name.xml"
}

echo "== format"
if tools/check_format.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

test_build "build and test" build-test -DLAMP_BENCHMARKS=ON
test_build "build and test under sanitizers" build-test-sanitize -DLAMP_SANITIZE=ON \
    -DLAMP_BENCHMARKS=OFF -- ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1

echo "== fuzz"
if tools/fuzz.sh "${LAMP_FUZZ_SECONDS:-60}"; then
    fuzzed=$(find build-fuzz/tests/fuzz -maxdepth 1 -name '*_fuzz' -type f -perm -u+x 2>/dev/null | wc -l)
    if [ "$fuzzed" = 0 ]; then
        echo "FAILED: no fuzz targets found"
        failed=$((failed + 1))
    fi
    passed=$((passed + fuzzed))
else
    failed=$((failed + 1))
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
