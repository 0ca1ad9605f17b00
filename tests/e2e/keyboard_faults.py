"""The console's start and keyboard where the system lets it down: a byte taken by
another reader between the wait and the read, a signal pipe that cannot be made, raw
mode that cannot be set. Run by keyboard_faults_test.sh with the lamp binary and a
scratch folder."""
import ctypes
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

lamp, work = sys.argv[1], sys.argv[2]
failures = 0


def report(ok, what):
    global failures
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures += 1


def start_on_pty(extra_env=None, preexec=None):
    master, slave = pty.openpty()
    termios.tcsetwinsize(slave, (25, 80))
    env = dict(os.environ, TERM="xterm", LANG="C.UTF-8")
    env.update(extra_env or {})

    def child_setup():
        os.setsid()
        import fcntl
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        if preexec:
            preexec()

    process = subprocess.Popen([lamp], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                               env=env, preexec_fn=child_setup, close_fds=True)
    return process, master, slave


def drain(master, seconds):
    end = time.monotonic() + seconds
    data = b""
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], max(0.0, end - time.monotonic()))
        if ready:
            try:
                data += os.read(master, 65536)
            except OSError:
                break
    return data


def wait_end(process, seconds):
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def finished_errors(process, status):
    """What the process wrote on standard error; a process still running is killed first."""
    if status is None:
        process.kill()
        process.wait()
    return process.stderr.read().decode(errors="replace")


# A second reader of the same terminal takes most of the bytes typed: a wait that saw a
# byte come may find nothing to read. That is no hang-up: the program goes on.
process, master, slave = start_on_pty()
thief = subprocess.Popen(
    [sys.executable, "-c",
     "import os, select, sys\n"
     "fd = int(sys.argv[1])\n"
     "while True:\n"
     "    select.select([fd], [], [])\n"
     "    try: os.read(fd, 1)\n"
     "    except OSError: break\n",
     str(slave)], pass_fds=(slave,))
drain(master, 0.5)
for _ in range(300):
    os.write(master, b"x")
    drain(master, 0.004)
drain(master, 0.3)
alive = process.poll() is None
report(alive, f"keys taken by another reader: still running (ended with {process.returncode})")
thief.kill()
thief.wait()
if alive:
    process.send_signal(signal.SIGTERM)
    status = wait_end(process, 2)
    report(status == -signal.SIGTERM, f"then SIGTERM ends it as killed by it (got {status})")
else:
    process.wait()
os.close(master)
os.close(slave)

# No room for the signal pipe: the program says so and ends before touching the terminal,
# instead of running with signals that can be lost.
def few_descriptors():
    import resource
    # Room for the dynamic loader to open its libraries one at a time, not for a pipe.
    resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))


process, master, slave = start_on_pty(preexec=few_descriptors)
before = termios.tcgetattr(slave)
status = wait_end(process, 3)
error = finished_errors(process, status)
report(status == 1 and "signal pipe" in error,
       f"no descriptors for the signal pipe: status 1 and one line (got {status}, {error.strip()!r})")
report(termios.tcgetattr(slave) == before, "no descriptors for the signal pipe: terminal modes untouched")
os.close(master)
os.close(slave)

# Raw mode refused: keys would echo and Ctrl+C would stop it, so it does not run.
shim = os.path.join(work, "refuse_tcsetattr.so")
source = os.path.join(work, "refuse_tcsetattr.c")
with open(source, "w") as out:
    out.write("#include <errno.h>\n#include <termios.h>\n"
              "int tcsetattr(int fd, int actions, const struct termios *modes) {\n"
              "    (void)fd; (void)actions; (void)modes; errno = EIO; return -1; }\n")
subprocess.run(["cc", "-shared", "-fPIC", "-o", shim, source], check=True)
process, master, slave = start_on_pty(
    extra_env={"LD_PRELOAD": shim, "ASAN_OPTIONS": "verify_asan_link_order=0"})
status = wait_end(process, 3)
error = finished_errors(process, status)
report(status == 1 and "keyboard" in error,
       f"raw mode refused: status 1 and one line (got {status}, {error.strip()!r})")
os.close(master)
os.close(slave)

print(f"{failures} check(s) failed" if failures else "all checks passed")
sys.exit(1 if failures else 0)
