# The real binary under valgrind's memcheck: no invalid read or write, no use of an
# unset value, no leak ("definitely" and "indirectly lost" both 0), on the three roads a
# run takes: redirected input and output, a terminal ended by Space, and a terminal too
# narrow for the banner, ended in the fatal stop by a key at its prompt.
#
# A binary built with AddressSanitizer cannot run under valgrind: the script says so and
# exits 77, reported as skipped (the sanitizer build runs every other test with ASan
# instead).
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if grep -qa __asan_init "$lamp"; then
    echo "skipped: $lamp is built with AddressSanitizer, which cannot run under valgrind"
    exit 77
fi
command -v valgrind >/dev/null || {
    echo "valgrind is not installed (tools/install-deps.sh installs it)" >&2
    exit 1
}

VALGRIND_ERROR_STATUS=99
# Every leak kind counts as an error except "still reachable" (what the C++ runtime
# keeps until the process ends); the logs name what is still reachable.
valgrind_command=(valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all
    --errors-for-leak-kinds=definite,indirect,possible
    --error-exitcode=$VALGRIND_ERROR_STATUS --track-origins=yes)

# check_log WHAT LOG: the memcheck summary of one run.
check_log() {
    local what=$1 log=$2 errors definitely indirectly reachable
    errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
    definitely=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1)
    indirectly=$(sed -n 's/.*indirectly lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1)
    reachable=$(sed -n 's/.*still reachable: \(.*\)/\1/p' "$log" | tail -1)
    expect_eq "$what: memcheck errors" 0 "${errors:-no summary}"
    # With nothing allocated at the end, memcheck prints no leak lines at all.
    if grep -q 'All heap blocks were freed' "$log"; then
        pass "$what: all heap blocks freed"
    else
        expect_eq "$what: definitely lost bytes" 0 "${definitely:-no summary}"
        expect_eq "$what: indirectly lost bytes" 0 "${indirectly:-no summary}"
        echo "     $what: still reachable: ${reachable:-none}"
    fi
    if ((E2E_FAILURES)); then sed 's/^/     | /' "$log" | tail -40; fi
}

echo "# redirected: 2500 letters and a blank; the 1000th byte read ends the run"
{ head -c 2500 /dev/zero | tr '\0' a; printf ' '; } >"$work/in"
timeout 90 "${valgrind_command[@]}" --log-file="$work/redirected.log" "$lamp" <"$work/in" >"$work/out" 2>"$work/err"
status=$?
expect_eq "redirected: exit status" 0 "$status"
expect_eq "redirected: 1000 banners written" $((1000 * 62)) "$(wc -c <"$work/out")"
check "redirected: nothing on standard error" test ! -s "$work/err"
check_log "redirected" "$work/redirected.log"

# On a pty as controlling terminal, standard input and output, with valgrind's own
# report in a log file.
python3 - "$work" "$VALGRIND_ERROR_STATUS" "$here/lib" "${valgrind_command[@]}" "$lamp" <<'PY'
import os, sys, time

work, error_status, command = sys.argv[1], int(sys.argv[2]), sys.argv[4:]
sys.path.insert(0, sys.argv[3])
from pty_harness import Checks, PtyRun

checks = Checks()
report = checks.report


def run(name, columns, key_after, key, status_wanted, timeout):
    """Runs lamp under valgrind on a pty; once `key_after` has been written on the
    terminal, sends `key` until the end."""
    log = os.path.join(work, f"{name}.log")
    job = PtyRun(command[:-1] + [f"--log-file={log}", command[-1]], columns=columns)
    deadline = time.monotonic() + timeout
    sent = None
    while not job.ended() and time.monotonic() < deadline:
        job.pump(0.05)
        # Sent again each second: a key that comes during the fatal stop's pause is
        # thrown away with the type-ahead, as it should be.
        if key_after in job.output and (not sent or time.monotonic() - sent >= 1):
            sent = job.send(key)
    if not job.ended():
        job.kill()
        report(False, f"{name}: did not end within {timeout} s (killed); key sent: {sent is not None}")
    else:
        report(sent is not None, f"{name}: {key_after.decode()!r} shown and the key sent")
        report(job.status == status_wanted,
               f"{name}: exit status {status_wanted} (got {job.status}"
               + (", memcheck found errors)" if job.status == error_status else ")"))
        report(job.modes_kept(), f"{name}: the terminal's modes as before")
    job.close()


print("# a terminal of 80x25: Space once the banner shows")
run("terminal", 80, b"555-0187", b" ", 0, 60)
print("# a terminal of 60x25 (a 40-column model): the fatal stop at the sixth placement")
run("fatal-stop", 60, b"Hit any key to return to system", b"q", 5, 80)
checks.exit()
PY
E2E_FAILURES=$((E2E_FAILURES + $?))
check_log "terminal" "$work/terminal.log"
check_log "fatal stop" "$work/fatal-stop.log"

finish
