"""The console's start and keyboard where the system lets it down: a byte taken by
another reader between the wait and the read, a signal pipe that cannot be made, raw
mode that cannot be set.

    python3 tests/e2e/keyboard_faults_test.py build-run/lamp
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import Checks, PtyRun  # noqa: E402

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
subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source], check=True)
run = start_on_pty(extra_env={"LD_PRELOAD": shim, "ASAN_OPTIONS": "verify_asan_link_order=0"})
ended = run.wait_end(3)
error = errors()
report(ended and run.status == 1 and "keyboard" in error,
       f"raw mode refused: status 1 and one line (got {run.status}, {error.strip()!r})")
run.close()

print(f"{checks.failures} check(s) failed" if checks.failures else "all checks passed")
checks.exit()
