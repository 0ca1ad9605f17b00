"""The console's start and keyboard where the system lets it down: a byte taken by
another reader between the wait and the read, a signal pipe that cannot be made, raw
mode that cannot be set, and a key prefix that breaks with the next key already there.

    python3 tests/e2e/keyboard_faults_test.py build-run/lamp
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import EMULATOR, Checks, PtyRun  # noqa: E402
from screen import NAME  # noqa: E402

lamp = os.path.realpath(sys.argv[1])
scratch = tempfile.TemporaryDirectory()
work = scratch.name
checks = Checks()
report = checks.report
ERRORS = os.path.join(work, "stderr")


def start_on_pty(extra_env=None, limits=None):
    return PtyRun([lamp], env={"TERM": "xterm", **(extra_env or {})}, stderr=ERRORS, limits=limits)


def errors():
    with open(ERRORS, "rb") as err:
        return err.read().decode(errors="replace")


# A second reader of the same terminal takes most of the bytes typed: a wait that saw a
# byte come may find nothing to read. That is no hang-up: the program goes on.
run = start_on_pty()
thief = subprocess.Popen(
    [sys.executable, "-c",
     "import os, select, sys\n"
     "fd = int(sys.argv[1])\n"
     "while True:\n"
     "    select.select([fd], [], [])\n"
     "    try: os.read(fd, 1)\n"
     "    except OSError: break\n",
     str(run.slave)], pass_fds=(run.slave,))
run.pump(0.5)
for _ in range(300):
    run.send(b"x")
    run.pump(0.004)
run.pump(0.3)
alive = not run.ended()
report(alive, f"keys taken by another reader: still running (ended with {run.status})")
thief.kill()
thief.wait()
if alive:
    run.signal(signal.SIGTERM)
    run.wait_end(2)
    report(run.status == -signal.SIGTERM, f"then SIGTERM ends it as killed by it (got {run.status})")
run.close()

# No room for the signal pipe: the program says so and ends before touching the terminal,
# instead of running with signals that can be lost. The limit leaves room for the dynamic
# loader to open its libraries one at a time, not for a pipe.
if EMULATOR:
    print("skipped: no descriptors for the signal pipe (the emulator needs descriptors of its own)")
else:
    run = start_on_pty(limits={resource.RLIMIT_NOFILE: 4})
    ended = run.wait_end(3)
    error = errors()
    report(ended and run.status == 1 and "signal pipe" in error,
           f"no descriptors for the signal pipe: status 1 and one line (got {run.status}, {error.strip()!r})")
    report(run.modes_kept(), "no descriptors for the signal pipe: terminal modes untouched")
    run.close()

# Raw mode refused: keys would echo and Ctrl+C would stop it, so it does not run.
shim = os.path.join(work, "refuse_tcsetattr.so")
source = os.path.join(work, "refuse_tcsetattr.c")
with open(source, "w") as out:
    out.write("#include <errno.h>\n#include <termios.h>\n"
              "int tcsetattr(int fd, int actions, const struct termios *modes) {\n"
              "    (void)fd; (void)actions; (void)modes; errno = EIO; return -1; }\n")
if EMULATOR:
    print("skipped: raw mode refused (the refusing library is built for this machine, not the emulated one)")
else:
    subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source], check=True)
    run = start_on_pty(extra_env={"LD_PRELOAD": shim, "ASAN_OPTIONS": "verify_asan_link_order=0"})
    ended = run.wait_end(3)
    error = errors()
    report(ended and run.status == 1 and "keyboard" in error,
           f"raw mode refused: status 1 and one line (got {run.status}, {error.strip()!r})")
    run.close()

print(f"{checks.failures} check(s) failed" if checks.failures else "all checks passed")
# A prefix that breaks (a UTF-8 lead byte or Alt+O followed by Space, a lead byte by Esc)
# leaves the byte that broke it held by the decoder: the next poll must read it, not the
# first poll of the next placement. Sent as one write, as a paste or fast typing gives it.
PROMPT_END = 0.5  # seconds; a poll comes every 3 ms, the next placement up to 3 s later
for what, typed in [("\\xe9 Space", b"\xe9 "), ("\\xc3 Space", b"\xc3 "), ("Alt+O Space", b"\x1bO "),
                    ("\\xe9 Esc", b"\xe9\x1b")]:
    run = start_on_pty()
    if not report(run.pump(5, lambda: NAME.encode() in run.output), f"{what}: the banner shows"):
        run.close()
        continue
    run.send(typed)
    sent = time.monotonic()
    ended = run.wait_end(5)
    took = (run.ended_at or time.monotonic()) - sent
    report(ended and took < PROMPT_END and run.status == 0,
           f"{what}: ends at the next polls, within {PROMPT_END} s (took {took:.2f} s, status {run.status})")
    run.close()

checks.exit()
