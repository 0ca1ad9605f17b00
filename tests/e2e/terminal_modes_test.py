"""The terminal's modes for the run, on a pseudo-terminal: the output taken byte for
byte whatever output processing the user left set, and, with the input redirected, no
echo of what is typed on the screen's terminal. Each is put back at the end.

    python3 tests/e2e/terminal_modes_test.py build-run/lamp
"""
import os
import signal
import sys
import termios

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
import screen  # noqa: E402
from pty_harness import Checks, PtyRun  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
NAME = screen.NAME
REST_OF_SLOGAN = screen.BANNER_LAYOUT[3][1]  # after "Norvale's #1"
CLEAR = b"\x1b[2J"
checks = Checks()
report = checks.report


def text_at(shown, row, column, length):
    return "".join(ch for ch, _ in shown.rows()[row - 1][column - 1:column - 1 + length])


def output_processing(modes):
    """What `stty ocrnl onocr onlret olcuc tab3 cr3 ff1 ofill` leaves: a carriage
    return turned into a line feed, lower case into upper, tabs and delays expanded."""
    modes[1] |= (termios.OPOST | termios.ONLCR | termios.OCRNL | termios.ONOCR | termios.ONLRET
                 | termios.OLCUC | termios.OFILL | termios.TAB3 | termios.CR3 | termios.FF1)


print("# output processing left set: the bytes still do what they are sent for", flush=True)
# 80 columns: the banner whole in its colours, the cursor below it at the end. 79
# columns (the 40-column model): the fit rule breaks the first placement's lines, each
# then starting at column 1 of the next row through a carriage return.
for columns in (80, 79):
    what = f"stty ocrnl onlret olcuc tab3 ..., {columns} columns"
    run = PtyRun([LAMP], columns=columns, modes=output_processing)
    if report(run.pump(5, lambda: screen.LAST_SEGMENT.encode() in run.output), f"{what}: the banner shows"):
        run.pump(0.3)
        run.send(b" ")
        ended = run.wait_end(3)
        shown = run.screen()
        shown.finish()
        if columns == 80:
            screen.check_banner(shown.rows(), 15, 27, 8, "256", report)
        else:
            # The name does not fit in the 14 columns from 27; nor the slogan's last part
            # in the 2 left after "Norvale's #1" on row 16.
            report(text_at(shown, 16, 1, len(NAME)) == NAME
                   and text_at(shown, 17, 1, len(REST_OF_SLOGAN)) == REST_OF_SLOGAN,
                   f"{what}: the name and the slogan's end each from column 1 of rows 16 and 17 "
                   f"(got {text_at(shown, 16, 1, 20)!r}, {text_at(shown, 17, 1, 16)!r})")
        report(ended and run.status == 0 and (shown.row, shown.column) == (18, 1) and shown.cursor_visible,
               f"{what}: Space ends it, status 0 (got {run.status}), the cursor at 18,1 "
               f"(got {shown.row},{shown.column})")
        report(not shown.faults, f"{what}: whole sequences" + (f" ({shown.faults[0]})" if shown.faults else ""))
        report(run.modes_kept(), f"{what}: the terminal's modes as before, output processing included")
    run.close()

print("# input redirected, the screen a terminal: typing there draws nothing", flush=True)
# The input a pipe nobody writes (the first poll waits for its byte: only the clear is
# shown), as a FIFO nobody opened for writing: the program waits
# on it for ever. Keys typed on the terminal stay unseen in its line for the shell;
# Ctrl+C does nothing; Ctrl+\ and Ctrl+Z keep their meaning there, the one way out from
# that terminal: Ctrl+\ ends it (killed by SIGQUIT, as the shell shows a quit), Ctrl+Z
# stops it as a job, the terminal put back meanwhile.
what = "lamp < silent pipe, 'hello' and Ctrl+C typed"
run = PtyRun([LAMP], stdin="pipe")
if report(run.pump(5, lambda: CLEAR in run.output), f"{what}: the cleared screen shows"):
    run.send(b"hello")
    run.pump(0.3)
    run.send(b"\x03")
    run.pump(0.5)
    shown = run.screen()
    seen = "\n".join("".join(ch for ch, _ in line) for line in shown.rows())
    report("hello" not in seen.lower() and "^C" not in seen and not run.ended(),
           f"{what}: nothing of it on the screen, still running")
    run.send(b"\x1c")
    ended = run.wait_end(2)
    report(ended and run.status == -signal.SIGQUIT, f"{what}: Ctrl+\\ ends it, killed by SIGQUIT (got {run.status})")
    report(run.modes_kept(), f"{what}: the terminal's modes as before, its echo back")
    left = run.left_in_input()
    report(left == b"hello", f"{what}: the keys typed left for the shell (got {left!r})")
    shown = run.screen()
    shown.finish()
    report(not shown.faults, f"{what}: whole sequences" + (f" ({shown.faults[0]})" if shown.faults else ""))
run.close()

what = "lamp < silent pipe, Ctrl+Z typed"
run = PtyRun([LAMP], stdin="pipe")
if report(run.pump(5, lambda: CLEAR in run.output), f"{what}: the cleared screen shows"):
    run.send(b"\x1a")
    stopped = run.wait_until(2, lambda: run.state() == "T")
    run.pump(0.2, stop_at_end=False)
    report(stopped and run.modes_kept(), f"{what}: stopped (state {run.state()}), the terminal's modes as before")
    before = len(run.output)
    run.signal(signal.SIGCONT)
    report(run.wait_until(2, lambda: run.state() != "T" and CLEAR in run.output[before:]) and not run.modes_kept(),
           f"{what}: SIGCONT resumes it, repainted, the echo off again")
    run.signal(signal.SIGTERM)
    report(run.wait_end(2) and run.status == -signal.SIGTERM and run.modes_kept(),
           f"{what}: SIGTERM ends it (got {run.status}), modes as before")
run.close()

checks.exit()
