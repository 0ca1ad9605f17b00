"""The real binary with standard input redirected from a pipe, where the ends come from
outside: the reader of standard output gone before the first write (EPIPE ends it like the
end of input, status 0, even with SIGPIPE at its default), and signals while the program
waits in its read of a pipe that stays open (SIGINT is without effect, SIGTERM ends it as
killed by SIGTERM). SIGINT is set back to its default in the child (a shell may start it
ignored), and a control process shows that the signal does arrive.

    python3 tests/e2e/redirected_ends_test.py build-run/lamp
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import Checks, emulated, wait_until  # noqa: E402
from screen import REDIRECTED_BANNER  # noqa: E402

lamp = os.path.realpath(sys.argv[1])
banner = REDIRECTED_BANNER
checks = Checks()
report = checks.report

# The reader gone before the first write, so that the write surely fails; SIGPIPE is back
# at its default in the child, so a program that does not ignore it is killed by it.
read_end, write_end = os.pipe()
os.close(read_end)
run = subprocess.run(emulated([lamp]), input=b"abc", stdout=write_end, stderr=subprocess.PIPE, timeout=20,
                     preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_DFL))
os.close(write_end)
report(run.returncode == 0, f"output into a pipe without reader: exit status 0 (got {run.returncode})")
report(run.stderr == b"", f"output into a pipe without reader: nothing on standard error (got {run.stderr!r})")

def default_sigint():
    signal.signal(signal.SIGINT, signal.SIG_DFL)

def start(command, out):
    read_end, write_end = os.pipe()
    child = subprocess.Popen(command, stdin=read_end, stdout=out, stderr=subprocess.DEVNULL,
                             preexec_fn=default_sigint)
    os.close(read_end)
    return child, write_end

control, control_input = start(["sleep", "30"], subprocess.DEVNULL)
control.send_signal(signal.SIGINT)
report(wait_until(5, lambda: control.poll() is not None) and control.returncode == -signal.SIGINT,
       "control: SIGINT reaches a child started this way")
os.close(control_input)

# The output file is read through an open of its own: sharing the child's file offset
# would move where the child writes.
scratch = tempfile.TemporaryDirectory()
out_path = os.path.join(scratch.name, "out")

def output():
    with open(out_path, "rb") as written:
        return written.read()

with open(out_path, "wb") as out:
    child, keys = start(emulated([lamp]), out)
    os.write(keys, b"ab")
    report(wait_until(5, lambda: output() == banner * 2), "two bytes through the pipe: two banners")
    child.send_signal(signal.SIGINT)
    time.sleep(0.3)
    report(child.poll() is None, "SIGINT while waiting for input: still running")
    os.write(keys, b"c")
    report(wait_until(5, lambda: output() == banner * 3), "after SIGINT the next byte gives a banner")
    os.close(keys)
    try:
        status = child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        child.kill()
        status = "still running"
    report(status == 0, f"pipe closed after SIGINT: exit status 0 (got {status})")

with open(out_path, "wb") as out:
    child, keys = start(emulated([lamp]), out)
    os.write(keys, b"a")
    time.sleep(0.2)
    child.send_signal(signal.SIGTERM)
    try:
        status = child.wait(timeout=5)
    except subprocess.TimeoutExpired:
        child.kill()
        status = "still running"
    report(status == -signal.SIGTERM, f"SIGTERM while waiting for input: killed by SIGTERM (got {status})")
    os.close(keys)

checks.exit()
