"""The real binary on a pseudo-terminal where its streams are unkind: a standard stream
closed or full, the terminal hung up mid-run (controlling terminal or not, one stream on
it), an end by a signal or a hang-up with output to a file, the keyboard a terminal with
output to a file, and a locale that is not UTF-8. These need exact bytes, CPU time from
wait4, or a terminal that goes away; what the user sees in tmux is in
bad_environment_test.sh. Every run is bounded in time and in CPU time, so a hang or a spin
shows as a failure.

    python3 tests/e2e/unkind_streams_test.py build-run/lamp
"""
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import Checks, PtyRun  # noqa: E402
from screen import LAST_SEGMENT, REDIRECTED_BANNER as BANNER  # noqa: E402

lamp = os.path.realpath(sys.argv[1])
scratch = tempfile.TemporaryDirectory()
work = scratch.name

CPU_LIMIT = 0.25  # seconds: a spin would use about as much as the time that went by
checks = Checks()
report = checks.report
ERRORS = os.path.join(work, "harness.err")


def Run(**options):
    """lamp on a fresh 80x25 pty, standard error to a file (see errors())."""
    return PtyRun([lamp], stderr=ERRORS, **options)


def errors():
    with open(ERRORS, "rb") as err:
        return err.read().decode(errors="replace").splitlines()


def check_cpu(what, run, used):
    report(used is not None and used <= CPU_LIMIT,
           f"{what}: {used if used is None else round(used * 1000)} ms of CPU (at most {CPU_LIMIT * 1000:.0f})")


def check_error_end(what, run, seconds, reason):
    """The run ends by itself with status 1 and one line naming the error."""
    if not run.wait_end(seconds):
        report(False, f"{what}: did not end within {seconds} s (killed; {run.cpu * 1000:.0f} ms of CPU)")
        return
    lines = errors()
    report(run.status == 1, f"{what}: exit status 1 (got {run.status})")
    report(len(lines) == 1 and reason in lines[0],
           f"{what}: one line on standard error naming '{reason}' (got {lines})")
    report(run.modes_kept(), f"{what}: the terminal's modes as before")
    check_cpu(what, run, run.cpu)


# Keyboard a terminal, output a file: the keys are read raw from the terminal (nothing
# echoed, nothing drawn), the text goes to the file at the terminal's pace, Space ends
# it, and what was typed after the Space stays in the terminal for the shell.
out_path = os.path.join(work, "out")
run = Run(stdout=out_path)
run.pump(1.0)
report(not run.ended(), "keyboard, output a file: still running after 1 s")
report(run.output == b"", f"keyboard, output a file: nothing written on the terminal (got {bytes(run.output[:40])!r})")
os.write(run.master, b" xyz")
sent = time.monotonic()
if run.wait_end(5):
    elapsed = sent - run.started
    text = open(out_path, "rb").read()
    count = len(text) // len(BANNER)
    report(run.status == 0, f"keyboard, output a file: Space ends it with status 0 (got {run.status})")
    report(count >= 1 and text == BANNER * count, f"keyboard, output a file: {count} whole banners in the file")
    # 3 ms a redraw; a burst's worth of redraws ahead is allowed (the pace may run a
    # burst of polls at once and wait after it).
    paced = int(elapsed * 1000 / 3) + 100
    report(count <= paced, f"keyboard, output a file: paced, {count} redraws in {elapsed:.2f} s (at most {paced})")
    report(run.modes_kept(), "keyboard, output a file: the terminal's modes as before")
    left = run.left_in_input()
    report(left == b"xyz", f"keyboard, output a file: 'xyz' typed after the Space left for the shell (got {left!r})")
    check_cpu("keyboard, output a file", run, run.cpu)
else:
    report(False, "keyboard, output a file: Space did not end it within 5 s (killed)")
run.close()

# Standard input closed: the first read fails, a read error on redirected input.
run = Run(stdin="closed")
check_error_end("standard input closed", run, 5, "Bad file descriptor")
run.close()

# Standard output closed, keyboard a terminal: the first write fails. The text is
# buffered, so that write comes after some redraws.
run = Run(stdout="closed")
check_error_end("standard output closed", run, 10, "Bad file descriptor")
run.close()

run = Run(stdout="/dev/full")
check_error_end("standard output /dev/full", run, 10, "No space left on device")
run.close()

# The terminal hung up: the pty's other side closed. With the pty as controlling
# terminal the kernel sends SIGHUP; without, only the descriptors tell (POLLHUP, EIO).
# Either way the process ends at once, as killed by SIGHUP, and does not spin.
for what, options in (
    ("hang-up, controlling terminal", {}),
    ("hang-up, no controlling terminal", {"ctty": False}),
    ("hang-up of the screen, input an open pipe", {"ctty": False, "stdin": "pipe"}),
    ("hang-up of the keyboard, output a file", {"ctty": False, "stdout": os.path.join(work, "hup.out")}),
):
    run = Run(**options)
    run.pump(1.0)
    if run.ended():
        report(False, f"{what}: ended before the hang-up, status {run.status}")
        run.close()
        continue
    # The first poll comes after the clear: the cleared model is on the terminal before
    # the program waits for anything, a key or a byte of a pipe.
    if options.get("stdout", "tty") == "tty":
        report(b"\x1b[2J" in run.output, f"{what}: the cleared screen shown before the hang-up")
    before = run.cpu_now()
    run.hang_up()
    hung_up = time.monotonic()
    if run.wait_end(2):
        report(run.status == -signal.SIGHUP,
               f"{what}: ended {1000 * (time.monotonic() - hung_up):.0f} ms after, as killed by SIGHUP (got {run.status})")
        check_cpu(what, run, run.cpu)
        report(run.cpu - before <= 0.05, f"{what}: {1000 * (run.cpu - before):.0f} ms of CPU after the hang-up")
    else:
        report(False, f"{what}: still running 2 s after the hang-up (killed)")
    run.close()

# An end by a signal or by a hang-up loses none of the text already drawn: the file
# holds whole banners, as many as were drawn, none cut off in the output buffer.
for what, end in (("SIGTERM", lambda run: run.signal(signal.SIGTERM)),
                  ("hang-up", lambda run: run.hang_up())):
    path = os.path.join(work, "end.out")
    run = Run(ctty=False, stdout=path)
    run.pump(1.0)
    end(run)
    ended = run.wait_end(2)
    with open(path, "rb") as output:
        text = output.read()
    count = len(text) // len(BANNER)
    report(ended and count >= 300 and text == BANNER * count,
           f"{what} with output to a file: {count} whole banners kept (status {run.status})")
    run.close()

# A locale without UTF-8: every byte sent is 7-bit (the banner's glyphs are ASCII, and
# nothing else may turn into UTF-8), and Space still ends it.
run = Run(env={"LANG": "C", "LC_ALL": "C"})
shown = run.pump(3, lambda: LAST_SEGMENT.encode() in run.output)
report(shown, "LC_ALL=C: the banner's text is written")
os.write(run.master, b" abc")
if run.wait_end(5):
    run.pump(0.2)
    high = [b for b in run.output if b >= 0x80]
    report(not high, f"LC_ALL=C: only 7-bit bytes sent ({len(run.output)} bytes, {len(high)} not)")
    report(run.status == 0 and run.modes_kept(), f"LC_ALL=C: Space ends it, status {run.status}, modes as before")
    left = run.left_in_input()
    report(left == b"abc", f"LC_ALL=C: 'abc' typed after the Space left for the shell (got {left!r})")
else:
    report(False, "LC_ALL=C: Space did not end it within 5 s (killed)")
run.close()

checks.exit()
