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
# when one fails. Nothing may be left behind in the temporary folder or tmux's socket
# folder: a leftover is a failed check that names it. The last line counts what passed,
# failed and was skipped over all stages, from CTest's JUnit reports; the status is 1 if
# anything failed. LAMP_STAGES="test fuzz" runs only those stages.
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

# What the temporary folder and tmux's socket folder hold, one path a line.
temporary=${TMPDIR:-/tmp}
sockets=${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)
held() {
    local folder
    for folder in "$temporary" "$sockets"; do
        [ -d "$folder" ] && find "$folder" -mindepth 1 -maxdepth 1 | sort
    done
}
before=$(held)

for stage in "${stages[@]}"; do
    echo "== $stage"
    started=$SECONDS
    junit=build-$stage/$stage.junit.xml
    rm -f "$junit"
    cmake --workflow --preset "$stage"
    tally "$stage" "$junit"
    echo "stage $stage took $((SECONDS - started)) s"
done

echo "== leftovers in $temporary and $sockets"
left=$(comm -13 <(echo "$before") <(held))
if [ -n "$left" ]; then
    echo "FAILED: left behind by the tests:"
    sed 's/^/  /' <<<"$left"
    failed=$((failed + 1))
else
    echo "none"
    passed=$((passed + 1))
fi

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" = 0 ]
