"""lamp on a pseudo-terminal as a shell's foreground job: stopped from outside and
continued (also by SIGSTOP, which the program cannot see coming), and on the two taller
screens a PC keeps (43 and 50 rows).

    python3 tests/e2e/stops_and_rows_test.py build-run/lamp
"""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
import screen  # noqa: E402
from pty_harness import Checks, PtyRun  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
NAME = screen.NAME.encode()
SHOW_CURSOR = b"\x1b[?25h"
checks = Checks()
report = checks.report


def check_space_end(what, run, prompt_row):
    run.send(b" ")
    if not report(run.wait_end(3), f"{what}: Space ends it within 3 s"):
        return
    shown = run.screen()
    shown.finish()
    report(run.status == 0, f"{what}: exit status 0 (got {run.status})")
    report(run.modes_kept(), f"{what}: the terminal's modes as before")
    report((shown.row, shown.column) == (prompt_row, 1) and shown.cursor_visible,
           f"{what}: the cursor shown at {prompt_row},1 (got {shown.row},{shown.column}, visible {shown.cursor_visible})")
    report(not shown.faults, f"{what}: whole sequences" + (f" ({shown.faults[0]})" if shown.faults else ""))


print("# SIGTSTP from outside: put back and stopped; SIGCONT: raw again, repainted", flush=True)
run = PtyRun([LAMP])
if report(run.pump(5, lambda: NAME in run.output), "stop: the banner shows"):
    for attempt in (1, 2):
        run.pump(0.5)
        run.signal(signal.SIGTSTP)
        stopped = run.wait_until(2, lambda: run.state() == "T")
        report(stopped, f"stop {attempt}: stopped within 2 s (state {run.state()})")
        if not stopped:
            break
        run.pump(0.2, stop_at_end=False)
        shown = run.screen()
        report(run.modes_kept(), f"stop {attempt}: the terminal's modes as before while stopped")
        report(run.output.endswith(SHOW_CURSOR) and (shown.row, shown.column) == (18, 1),
               f"stop {attempt}: the cursor shown at 18,1 while stopped (got {shown.row},{shown.column}, "
               f"last bytes {bytes(run.output[-8:])!r})")
        before = len(run.output)
        run.pump(0.5, stop_at_end=False)
        report(len(run.output) == before, f"stop {attempt}: nothing written while stopped")
        run.signal(signal.SIGCONT)
        report(run.wait_until(2, lambda: NAME in run.output[before:]), f"stop {attempt}: continued and repainted")
        report(not run.modes_kept(), f"stop {attempt}: raw mode again after the continue")
        report(run.screen().banner() is not None, f"stop {attempt}: the banner on the screen after the continue")
    check_space_end("stop and continue", run, 18)
run.close()

print("# SIGSTOP from outside: the schedule slips by the stop, no placement skipped", flush=True)
# A 60-column terminal (the 40-column model) stopped at 4 s for 3 s, inside the second
# placement's sleep: the process sees only the continue. Every placement still lasts its
# 3 s of running, so the sixth, whose column 44 is the fatal stop, comes at 15 s plus
# the stop; the third after the continue, at the second's 3 s plus the stop. Placements
# are counted by their clears, leaving out the repaint that follows the continue.
what = "SIGSTOP at 4 s, SIGCONT at 7 s, 40 columns"
ERASE = b"\x1b[2J"
REPORT = b"Illegal function call"
run = PtyRun([LAMP], columns=60, rows=25)
if report(run.pump(5, lambda: run.chunks), f"{what}: the first frame"):
    anchor = run.chunks[0][0]
    run.pump_until(anchor + 4.0)
    run.signal(signal.SIGSTOP)
    run.pump_until(anchor + 7.0)
    continued = run.signal(signal.SIGCONT)
    run.pump(15, lambda: run.occurrences(REPORT))
    found = run.occurrences(REPORT)
    at = run.time_of(found[0]) - anchor if found else None
    report(at is not None and at >= 15 + 3 - 0.05,
           f"{what}: the fatal stop at 18 s or later, 15 s and the stop (got {at})")
    clears = [run.time_of(offset) for offset in run.occurrences(ERASE)]
    after = [t - anchor for t in clears if t > continued + 0.2 and (not found or t <= run.time_of(found[0]))]
    report(len(after) == 4 and all(b - a >= 2.95 for a, b in zip(after, after[1:])) and after[0] >= 9 - 0.05,
           f"{what}: placements 3 to 6 after the continue, 3 s apart, the third at 9 s or later "
           f"(clears at {', '.join(f'{t:.3f}' for t in after)} s)")
    run.pump(0.8)  # the prompt's pause, after which a key answers it
    run.send(b" ")
    report(run.wait_end(3) and run.status == 5 and run.modes_kept(),
           f"{what}: a key ends the fatal stop, status 5 (got {run.status}), modes as before")
run.close()

print("# 43 and 50 rows: the model keeps them; the banner, the clear, the end", flush=True)
for rows in (43, 50):
    what = f"80x{rows}"
    run = PtyRun([LAMP], columns=80, rows=rows)
    if report(run.pump(5, lambda: screen.LAST_SEGMENT.encode() in run.output), f"{what}: the banner shows"):
        run.pump(0.3)
        shown = run.screen()
        screen.check_banner(shown.rows(), 15, 27, 8, "256", report)
        not_black = [r + 1 for r, line in enumerate(shown.rows())
                     if any(style.bg is None or style.bg.pc() != 0 for _, style in line)]
        report(not not_black, f"{what}: every row of the terminal black after the clear"
               + (f" (not rows {not_black[:5]})" if not_black else ""))
        check_space_end(what, run, 18)
    run.close()

checks.exit()
