#!/usr/bin/env bash
# Installs what the tests need, then runs each stage's CMake workflow (CMakePresets.json):
#   test       the format check, the unit and end-to-end tests (build-test)
#   sanitize   the same under AddressSanitizer and UndefinedBehaviorSanitizer, with plain
#              char unsigned as on ARM (build-sanitize)
#   fuzz       each fuzz target for LAMP_FUZZ_SECONDS, 60 by default (build-fuzz)
#   arm64      cross-built, the unit and end-to-end tests under qemu-aarch64 and the
#              package checked (build-arm64)
#   armhf      the same for 32-bit ARM under qemu-arm (build-armhf)
# Each stage configures its own tree with the tests on, so no earlier configure can take
# tests away; a stage that finds no tests, or does not build, fails; every stage runs even
# when one fails. The tests run with a temporary folder of the run's own, which is also
# tmux's socket folder: anything left in it at the end is a failed check that names it. The last line counts what passed,
# failed and was skipped over all stages, from CTest's JUnit reports; the status is 1 if
# anything failed. LAMP_STAGES="test fuzz" runs only those stages. It is the one command
# that runs every test; the quick tier (cmake --workflow --preset quick) is the part of the
# test stage that is not labelled heavy.
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1

read -ra stages <<<"${LAMP_STAGES:-test sanitize fuzz arm64 armhf}"
passed=0
failed=0
skipped=0

# tally STAGE JUNIT-FILE: adds one stage's counts; a stage that ran no tests failed.
tally() {
    local counts tests failures skips
    counts=$(python3 - "$2" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    suite = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    print("0 0 0")
    sys.exit()
count = lambda name: int(suite.get(name, "0"))
print(count("tests"), count("failures") + count("errors"), count("skipped") + count("disabled"))
PY
)
    read -r tests failures skips <<<"$counts"
    if [ "$tests" = 0 ]; then
        echo "FAILED: stage $1 ran no tests (see above: did it configure and build?)"
        failed=$((failed + 1))
        return
    fi
    passed=$((passed + tests - failures - skips))
    failed=$((failed + failures))
    skipped=$((skipped + skips))
    echo "stage $1: $((tests - failures - skips)) passed, $failures failed, $skips skipped"
}

# The tests get a temporary folder of their own, which is tmux's socket folder too
# (TMUX_TMPDIR): whatever is in it at the end was left behind by this run, whoever else
# uses the machine's /tmp meanwhile.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/lamp-test.XXXXXX")
export TMPDIR=$scratch TMUX_TMPDIR=$scratch
for stage in "${stages[@]}"; do
    echo "== $stage"
    started=$SECONDS
    junit=build-$stage/$stage.junit.xml
    rm -f "$junit"
    cmake --workflow --preset "$stage"
    tally "$stage" "$junit"
    echo "stage $stage took $((SECONDS - started)) s"
done

echo "== left behind in the temporary folder and tmux's socket folder"
# tmux's socket folder itself stays: tmux makes it for the first server.
left=$(find "$scratch" -mindepth 1 ! -path "$scratch/tmux-$(id -u)" | sort)
if [ -n "$left" ]; then
    echo "FAILED: left behind by the tests:"
    sed "s|^$scratch/|  |" <<<"$left"
    failed=$((failed + 1))
else
    echo "nothing"
    passed=$((passed + 1))
fi
rm -rf "$scratch"

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
