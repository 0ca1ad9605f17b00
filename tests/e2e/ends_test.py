"""The ends of lamp on a pseudo-terminal when the output does not go out, and the ends
by every signal whose default action ends a process.

A write that blocks must never hold an end: SIGTERM, SIGHUP and SIGQUIT end the program
within a second with the terminal's modes put back first, whether the output is a pipe
nobody reads, a socket or a terminal that stopped reading (also one the program cannot
open again without blocking), or the terminal has gone meanwhile. The
other ending signals (SIGUSR1, SIGXFSZ, ...) put the terminal back as SIGTERM does. A
frame cut short by the end must not leave the terminal inside an escape sequence. A
screen held up (full, or its output stopped) still lets Space end it. A continue and a
stop sent back to back still stop it. Nothing asks the kernel to write
out every disk at start.

    python3 tests/e2e/ends_test.py build-run/lamp
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import EMULATOR, Checks, PtyRun, emulated, wait_until  # noqa: E402
from screen import NAME as NAME_TEXT, REDIRECTED_BANNER  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
NAME = NAME_TEXT.encode()
SHOW_CURSOR = b"\x1b[?25h"
END_WITHIN = 1.0  # seconds from the signal to the end, whatever the output does
checks = Checks()
report = checks.report
work = tempfile.mkdtemp()


def signal_name(number):
    return signal.Signals(number).name


def started(run, what):
    """Waits for the banner (or, with output elsewhere, a second of running)."""
    if run.pump(5, lambda: NAME in run.output):
        return True
    if not run.output and not run.ended():
        return True  # output redirected: nothing on the terminal, as it should be
    report(False, f"{what}: the banner did not show within 5 s (status {run.status})")
    return False


SETTLE = 0.2  # seconds the output must stay held up, with no repaint asked for, to count as full
FILL_WITHIN = 30  # seconds of repaints, at most, to get there on a slow, loaded machine


def fill_until(run, full):
    """Stops reading the terminal and resizes it over and over, so that the repaints
    fill what the pty holds, until `full()` holds and still holds SETTLE later with no
    resize meanwhile. One look is not enough: the pty also refuses writes for a moment
    while a write of the program is under way or the kernel has not yet moved the bytes
    on, which an emulated program on a busy machine makes common. Returns None when full,
    else why not."""
    deadline = time.monotonic() + FILL_WITHIN
    resizes = looks = 0
    while time.monotonic() < deadline:
        if full():
            looks += 1
            if not wait_until(SETTLE, lambda: not full(), interval=0.01):
                return None
        run.resize(100 + resizes % 2, 30)
        resizes += 1
        time.sleep(0.0005)
    if run.ended():
        return f"the program ended (status {run.status}) before its output was held up"
    return (f"not held up after {FILL_WITHIN} s of {resizes} resizes; it seemed so {looks} times "
            f"and then took output again within {SETTLE} s (state {run.state()})")


def fill_terminal(run, what):
    """Fills the pty until it takes nothing more; reports the reason when it cannot."""
    why = fill_until(run, run.output_blocked)
    return report(why is None, f"{what}: the terminal full, the output held up" + (f" ({why})" if why else ""))


def fill_until_in_write(run, what):
    """As fill_terminal, until the program sleeps inside its write to the terminal
    (select calls a pty full long before a write to it blocks)."""
    why = fill_until(run, lambda: run.in_write(1))
    return report(why is None, f"{what}: the terminal full, the program inside its write" + (f" ({why})" if why else ""))


def read_all(fd):
    """What a pipe holds now, without waiting."""
    os.set_blocking(fd, False)
    parts = []
    try:
        while part := os.read(fd, 65536):
            parts.append(part)
    except BlockingIOError:
        pass
    return b"".join(parts)


def check_key_end(what, run, key, within):
    """The key ends the run within `within` seconds, status 0, the modes back; the
    output is not read meanwhile."""
    run.send(key)
    sent = time.monotonic()
    ended = run.wait_end(within, read=False, kill=False)
    report(ended, f"{what}: ended within {within:.0f} s"
           + (f" ({(time.monotonic() - sent) * 1000:.0f} ms)" if ended else " (still running; state " + run.state() + ")"))
    report(ended and run.status == 0 and run.modes_kept(),
           f"{what}: status 0, the terminal's modes put back (got {run.status})")


def check_signal_end(what, run, number, modes_too=True):
    """The signal ends the run within END_WITHIN with the modes back, killed by it.
    The terminal is not read meanwhile: the output stays blocked."""
    sent = run.signal(number)
    ended = run.wait_end(END_WITHIN, read=False, kill=False)
    took = time.monotonic() - sent
    if modes_too:
        report(run.modes_kept(), f"{what}: the terminal's modes put back {took * 1000:.0f} ms after {signal_name(number)}")
    if not report(ended, f"{what}: ended within {END_WITHIN:.0f} s of {signal_name(number)}"
                  + (f" ({took * 1000:.0f} ms)" if ended else " (still running; state " + run.state() + ")")):
        run.wait_end(2)  # reading again lets a blocked write go on
    report(run.status == -number, f"{what}: killed by {signal_name(number)} (got {run.status})")


print("# a terminal that stopped reading: the pty full of repaints", flush=True)
# An emulator reports an uncaught SIGQUIT of its program on the terminal itself, which
# is full: it, not the program, waits there.
for number in (signal.SIGTERM, signal.SIGHUP) + (() if EMULATOR else (signal.SIGQUIT,)):
    what = f"pty full, {signal_name(number)}"
    run = PtyRun([LAMP], columns=100, rows=30)
    if started(run, what) and fill_terminal(run, what):
        check_signal_end(what, run, number)
    run.close()

print("# a screen held up, Space typed: the keyboard is its way out", flush=True)
# The terminal full of repaints, or its output held (as Scroll Lock holds a Linux
# console's): Space is read all the same, and the end gives up on a screen that has
# taken nothing for a second.
HELD_END_WITHIN = 2.0  # seconds: the key's poll, then that second
for what in ("pty full, Space typed", "pty output held, Space typed"):
    run = PtyRun([LAMP], columns=100, rows=30)
    if not started(run, what):
        run.close()
        continue
    if "held" in what:
        run.pump(0.5)  # the first frame out whole
        termios.tcflow(run.slave, termios.TCOOFF)
        run.resize(101, 30)  # a repaint meets the held output
        run.pump(0.5)
        report(run.output_blocked(), f"{what}: the output held up")
    elif not fill_terminal(run, what):
        run.close()
        continue
    check_key_end(what, run, b" ", HELD_END_WITHIN)
    if "held" in what:
        termios.tcflow(run.slave, termios.TCOON)
    run.close()

print("# output a pipe nobody reads (lamp | sleep 600), keyboard the pty", flush=True)
# Redirected text goes out in large pieces, a few seconds apart: the five runs fill
# their pipes side by side, then each is ended in turn.
PIPE_CASES = [(f"pipe full, {signal_name(n)}", {}, n) for n in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)]
# The keyboard is the user's way out whatever the output does: Space and Esc end it.
PIPE_CASES += [(f"pipe full, {name} typed", {}, key) for name, key in (("Space", b" "), ("Esc", b"\x1b"))]
PIPE_CASES += [("pipe full, terminal closed", {}, None),
               ("pipe full, terminal closed, no controlling terminal, then SIGTERM", {"ctty": False}, signal.SIGTERM)]
runs = [PtyRun([LAMP], stdout="pipe", pipe_size=4096, **options) for _, options, _ in PIPE_CASES]
deadline = time.monotonic() + 15
while time.monotonic() < deadline and not all(run.output_blocked() or run.ended() for run in runs):
    time.sleep(0.05)
time.sleep(0.1)
for (what, options, number), run in zip(PIPE_CASES, runs):
    if not report(run.output_blocked() and not run.ended(), f"{what}: the pipe full, the output held up"):
        run.close()
        continue
    if isinstance(number, bytes):
        check_key_end(what, run, number, END_WITHIN)
        # What reached the pipe is the banners as written, none cut inside or mixed up.
        kept = read_all(run.pipes["stdout"])
        whole = REDIRECTED_BANNER * (len(kept) // len(REDIRECTED_BANNER) + 1)
        report(kept and whole.startswith(kept), f"{what}: the pipe holds the banners written so far ({len(kept)} bytes)")
        run.close()
        continue
    if "terminal closed" not in what:
        check_signal_end(what, run, number)
        run.close()
        continue
    # The keyboard's terminal goes away meanwhile: with it as the controlling terminal
    # the hang-up reaches the job as a shell passes it on; without, only SIGTERM comes.
    run.hang_up()
    sent = run.signal(number) if number else time.monotonic()
    ended = run.wait_end(END_WITHIN, read=False, kill=False)
    report(ended, f"{what}: ended within {END_WITHIN:.0f} s"
           + (f" ({(time.monotonic() - sent) * 1000:.0f} ms)" if ended else ""))
    wanted = (-signal.SIGHUP,) if number is None else (-signal.SIGTERM, -signal.SIGHUP)
    report(run.status in wanted, f"{what}: killed by {' or '.join(signal_name(-w) for w in wanted)} "
           f"(got {run.status or 'still running'})")
    run.close()

print("# output that blocks and cannot be opened again without blocking", flush=True)
# A Unix socket whose reader stops reading (a socket cannot be opened again through
# /proc), and the terminal itself with no descriptor left to open it again: the write
# blocks in the kernel, also after the part it took, and the end must still come.
what = "socket full, SIGTERM"
run = PtyRun([LAMP], stdout="socket")
if report(run.wait_until(15, lambda: run.output_blocked() and run.in_write(1)),
          f"{what}: the socket full, the program inside its write"):
    check_signal_end(what, run, signal.SIGTERM)
run.close()
for number in (signal.SIGTERM, signal.SIGHUP):
    what = f"pty full, no descriptor to open it again, {signal_name(number)}"
    run = PtyRun([LAMP], columns=100, rows=30, limits={resource.RLIMIT_NOFILE: 5})
    if started(run, what) and fill_until_in_write(run, what):
        check_signal_end(what, run, number)
    run.close()

print("# every other signal whose default action ends the process", flush=True)
# On the terminal: the modes back, the cursor shown as the last thing sent, the prompt's
# place below the banner, and the process killed by that very signal. SIGTERM is the
# row that shows the checks can pass.
ENDING = [signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
          signal.SIGPROF, signal.SIGXCPU, signal.SIGPWR, signal.SIGIO, signal.SIGRTMIN, signal.SIGRTMAX]
if EMULATOR:
    # Sent to qemu-user, SIGRTMIN kills the emulator without reaching the program.
    print("skipped: SIGRTMIN (the emulator does not pass it on)")
    ENDING.remove(signal.SIGRTMIN)
for number in ENDING:
    what = signal_name(number) if number not in (signal.SIGRTMIN, signal.SIGRTMAX) else (
        "SIGRTMIN" if number == signal.SIGRTMIN else "SIGRTMAX")
    run = PtyRun([LAMP])
    if started(run, what):
        run.pump(0.3)
        run.signal(number)
        if run.wait_end(2):
            shown = run.screen()
            report(run.status == -number and run.modes_kept() and run.output.endswith(SHOW_CURSOR)
                   and (shown.row, shown.column) == (18, 1) and shown.cursor_visible,
                   f"{what}: killed by it (got {run.status}), modes back ({run.modes_kept()}), "
                   f"cursor shown last ({bytes(run.output[-8:])!r}), at {shown.row},{shown.column} (18,1)")
        else:
            report(False, f"{what}: did not end within 2 s (killed)")
    run.close()

# (ulimit -f 20; lamp > out) on a terminal: the file reaches its limit after about 3 s.
what = "SIGXFSZ, output a file of at most 20 kB"
run = PtyRun([LAMP], stdout=os.path.join(work, "out"), limits={resource.RLIMIT_FSIZE: 20 * 1024})
if run.wait_end(10):
    report(run.status == -signal.SIGXFSZ, f"{what}: killed by SIGXFSZ (got {run.status})")
    report(run.modes_kept(), f"{what}: the terminal's modes put back")
    report(not run.output or run.output.endswith(SHOW_CURSOR),
           f"{what}: the terminal got nothing, or the cursor shown last (got {bytes(run.output[-12:])!r})")
else:
    report(False, f"{what}: still running after 10 s (killed)")
run.close()

print("# an end while a frame cannot go out: the frame finished, then the restore", flush=True)
# The terminal's output is suspended (as by Ctrl+S on a terminal that obeys it) just
# before the second placement, so that the second placement's first frame blocks; the
# end comes while it waits, and the output resumes 200 ms later. What the terminal then
# received must parse as whole sequences, show the second placement (the model at the
# end) and leave the cursor on the row below it.
for number in (signal.SIGTERM, signal.SIGHUP):
    what = f"frame blocked, {signal_name(number)}"
    run = PtyRun([LAMP])
    if not started(run, what):
        run.close()
        continue
    run.pump_until(run.chunks[0][0] + 2.8)
    termios.tcflow(run.slave, termios.TCOOFF)
    held = len(run.output)
    # The second placement is due at 3000 ms: its frame waits for the output meanwhile.
    run.pump_until(run.chunks[0][0] + 3.1)
    if report(len(run.output) == held and not run.ended(), f"{what}: the second placement's frame held up"):
        sent = run.signal(number)
        time.sleep(0.2)
        termios.tcflow(run.slave, termios.TCOON)
        ended = run.wait_end(END_WITHIN)
        report(ended and run.status == -number,
               f"{what}: ended {(time.monotonic() - sent) * 1000:.0f} ms after the signal, status {run.status}")
        shown = run.screen()
        shown.finish()
        report(not shown.faults, f"{what}: the output parses as whole sequences"
               + (f" (first fault: {shown.faults[0]})" if shown.faults else ""))
        banner = shown.banner()
        report(banner is not None and banner[:2] == (6, 16),
               f"{what}: the second placement (6,16) left on the screen (got {banner})")
        below = (banner[0] + 3, 1) if banner else None
        report((shown.row, shown.column) == below and shown.cursor_visible,
               f"{what}: the cursor shown on the row below the banner on the screen, at {below} "
               f"(got {shown.row},{shown.column}, visible {shown.cursor_visible})")
    run.close()

print("# SIGCONT then SIGTSTP back to back: it stops", flush=True)
run = PtyRun([LAMP])
if started(run, "continue and stop"):
    for attempt in range(1, 4):
        run.pump(0.3)
        os.kill(run.pid, signal.SIGCONT)
        os.kill(run.pid, signal.SIGTSTP)
        stopped = run.wait_until(1, lambda: run.state() == "T")
        report(stopped, f"continue and stop, attempt {attempt}: stopped (state {run.state()})")
        if not stopped:
            continue
        run.pump(0.1, stop_at_end=False)
        report(run.modes_kept() and run.output.endswith(SHOW_CURSOR),
               f"continue and stop, attempt {attempt}: modes back and the cursor shown while stopped")
        before = len(run.output)
        run.signal(signal.SIGCONT)
        resumed = run.wait_until(1, lambda: run.state() != "T" and NAME in run.output[before:])
        report(resumed and not run.modes_kept(),
               f"continue and stop, attempt {attempt}: continued, raw again and the banner repainted")
    run.send(b" ")
    report(run.wait_end(3) and run.status == 0 and run.modes_kept(),
           f"continue and stop: Space ends it, status {run.status}, modes as before")
run.close()

# The same two signals while a frame is blocked: both handlers have run before the loop
# looks at them, which is the case the loop must get right.
what = "continue and stop during a blocked frame"
run = PtyRun([LAMP])
if started(run, what):
    run.pump(0.3)
    termios.tcflow(run.slave, termios.TCOOFF)
    held = len(run.output)
    run.resize(81, 25)
    run.pump(0.1)
    if report(len(run.output) == held and not run.ended(), f"{what}: the repaint held up"):
        os.kill(run.pid, signal.SIGCONT)
        time.sleep(0.05)
        os.kill(run.pid, signal.SIGTSTP)
        time.sleep(0.05)
        termios.tcflow(run.slave, termios.TCOON)
        stopped = run.wait_until(1, lambda: run.state() == "T")
        report(stopped, f"{what}: stopped once the frame went out (state {run.state()})")
        if stopped:
            run.pump(0.1, stop_at_end=False)
            report(run.modes_kept() and run.output.endswith(SHOW_CURSOR),
                   f"{what}: modes back and the cursor shown while stopped")
            before = len(run.output)
            run.signal(signal.SIGCONT)
            report(run.wait_until(1, lambda: run.state() != "T" and NAME in run.output[before:]),
                   f"{what}: SIGCONT resumes it and repaints")
        run.send(b" ")
        report(run.wait_end(3) and run.status == 0 and run.modes_kept(),
               f"{what}: Space ends it, status {run.status}, modes as before")
run.close()

print("# no sync(2) at start: only the output file, when there is one, is committed", flush=True)
COMMITS = "sync,syncfs,fsync,fdatasync,sync_file_range,msync"


def traced_commits(log):
    """The commit calls strace saw: (name, first argument)."""
    calls = []
    for line in open(log):
        fields = line.split(None, 1)
        if len(fields) < 2 or "(" not in fields[1]:
            continue
        name, _, rest = fields[1].partition("(")
        calls.append((name, rest.split(")")[0].split(",")[0].strip()))
    return calls


def strace_command(log):
    return [shutil.which("strace") or "strace", "-f", "-qq", "-e", f"trace={COMMITS}", "-o", log, *emulated([LAMP])]


log = os.path.join(work, "file.strace")
with open(os.devnull) as empty, open(os.path.join(work, "out"), "w") as out:
    subprocess.run(strace_command(log), stdin=empty, stdout=out, timeout=30)
calls = traced_commits(log)
report(calls and all(name in ("fsync", "fdatasync") and first == "1" for name, first in calls),
       f"output a regular file: fsync or fdatasync of descriptor 1 only (got {calls})")

log = os.path.join(work, "pipe.strace")
with open(os.devnull) as empty:
    subprocess.run(strace_command(log), stdin=empty, stdout=subprocess.PIPE, timeout=30)
calls = traced_commits(log)
report(not calls, f"output a pipe: nothing committed (got {calls})")

log = os.path.join(work, "tty.strace")
run = PtyRun(strace_command(log))
if run.pump(10, lambda: NAME in run.output):
    run.send(b" ")
    run.wait_end(5)
calls = traced_commits(log)
report(run.status == 0 and not calls, f"output a terminal: nothing committed (got {calls}, status {run.status})")
run.close()

subprocess.run(["rm", "-rf", work])
checks.exit()
