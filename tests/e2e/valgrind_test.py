"""The real binary under valgrind's memcheck: no invalid read or write, no use of an unset
value, no leak ("definitely", "indirectly" and "possibly lost" all 0), on the three roads a
run takes: redirected input and output, a terminal ended by Space, and a terminal too
narrow for the banner, ended in the fatal stop by a key at its prompt.

A binary built with AddressSanitizer cannot run under valgrind: the test says so and exits
77, reported as skipped (the sanitizer build runs every other test with ASan instead).

    python3 tests/e2e/valgrind_test.py build-run/lamp
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import Checks, PtyRun  # noqa: E402
from screen import LAST_SEGMENT, REDIRECTED_BANNER as BANNER  # noqa: E402

SKIPPED = 77
LAMP = os.path.realpath(sys.argv[1])
ERROR_STATUS = 99
# Every leak kind counts as an error except "still reachable" (what the C++ runtime keeps
# until the process ends); the logs name what is still reachable.
MEMCHECK = ["valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=all",
            "--errors-for-leak-kinds=definite,indirect,possible",
            f"--error-exitcode={ERROR_STATUS}", "--track-origins=yes"]

with open(LAMP, "rb") as binary:
    if b"__asan_init" in binary.read():
        print(f"skipped: {LAMP} is built with AddressSanitizer, which cannot run under valgrind")
        sys.exit(SKIPPED)
if shutil.which("valgrind") is None:
    print("valgrind is not installed (tools/install-deps.sh installs it)", file=sys.stderr)
    sys.exit(1)

checks = Checks()
report = checks.report
scratch = tempfile.TemporaryDirectory()
work = scratch.name


def summary(log, pattern):
    found = re.findall(pattern, log)
    return found[-1] if found else None


def check_log(what, path):
    """The memcheck summary of one run."""
    with open(path, encoding="utf-8", errors="replace") as file:
        log = file.read()
    failures = checks.failures
    errors = summary(log, r"ERROR SUMMARY: (\d+) errors")
    report(errors == "0", f"{what}: memcheck errors 0 (got {errors or 'no summary'})")
    # With nothing allocated at the end, memcheck prints no leak lines at all.
    if "All heap blocks were freed" in log:
        report(True, f"{what}: all heap blocks freed")
    else:
        for kind in ("definitely", "indirectly", "possibly"):
            lost = summary(log, kind + r" lost: ([\d,]+) bytes")
            report(lost in (None, "0") and errors is not None,
                   f"{what}: {kind} lost bytes 0 (got {lost})")
        print(f"     {what}: still reachable: {summary(log, r'still reachable: (.*)') or 'none'}")
    if checks.failures != failures:
        for line in log.splitlines()[-40:]:
            print("     | " + line)


print("# redirected: 2500 letters and a blank; the 1000th byte read ends the run")
log = os.path.join(work, "redirected.log")
run = subprocess.run(MEMCHECK + [f"--log-file={log}", LAMP], input=b"a" * 2500 + b" ",
                     capture_output=True, timeout=90)
report(run.returncode == 0, f"redirected: exit status 0 (got {run.returncode})")
report(run.stdout == BANNER * 1000, f"redirected: 1000 banners written ({len(run.stdout)} bytes)")
report(run.stderr == b"", f"redirected: nothing on standard error (got {run.stderr[:80]!r})")
check_log("redirected", log)


def on_pty(name, columns, key_after, key, status_wanted, timeout):
    """lamp under valgrind on a pty as controlling terminal, standard input and output;
    once `key_after` has been written on the terminal, sends `key` until the end."""
    log = os.path.join(work, f"{name}.log")
    job = PtyRun(MEMCHECK + [f"--log-file={log}", LAMP], columns=columns)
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
               + (", memcheck found errors)" if job.status == ERROR_STATUS else ")"))
        report(job.modes_kept(), f"{name}: the terminal's modes as before")
    job.close()
    check_log(name, log)


print("# a terminal of 80x25: Space once the banner shows")
on_pty("terminal", 80, LAST_SEGMENT.encode(), b" ", 0, 60)
print("# a terminal of 60x25 (a 40-column model): the fatal stop at the sixth placement")
on_pty("fatal stop", 60, b"Hit any key to return to system", b"q", 5, 80)
checks.exit()
