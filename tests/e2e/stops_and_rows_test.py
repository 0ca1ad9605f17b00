"""lamp on a pseudo-terminal as a shell's foreground job: stopped from outside and
continued, and on the two taller screens a PC keeps (43 and 50 rows).

    python3 tests/e2e/stops_and_rows_test.py build/lamp
"""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
import screen  # noqa: E402
from pty_harness import Checks, PtyRun  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
NAME = b"Lamplight Commons"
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

print("# 43 and 50 rows: the model keeps them; the banner, the clear, the end", flush=True)
for rows in (43, 50):
    what = f"80x{rows}"
    run = PtyRun([LAMP], columns=80, rows=rows)
    if report(run.pump(5, lambda: b"555-0187" in run.output), f"{what}: the banner shows"):
        run.pump(0.3)
        shown = run.screen()
        screen.FAILURES = 0
        screen.check_banner(shown.rows(), 15, 27, 8, "256")
        checks.failures += screen.FAILURES
        not_black = [r + 1 for r, line in enumerate(shown.rows())
                     if any(style.bg is None or style.bg.pc() != 0 for _, style in line)]
        report(not not_black, f"{what}: every row of the terminal black after the clear"
               + (f" (not rows {not_black[:5]})" if not_black else ""))
        check_space_end(what, run, 18)
    run.close()

checks.exit()
