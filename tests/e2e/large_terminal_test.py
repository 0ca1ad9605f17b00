"""lamp on a terminal far larger than its screen, one that erases in its own default
colours (TERM=screen has no bce): every cell beyond the model is painted, a repaint of
tens of kilobytes that goes out in several writes, each ending between two sequences.

    python3 tests/e2e/large_terminal_test.py build-run/lamp
"""
import os
import signal
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
import screen  # noqa: E402
from pty_harness import Checks, PtyRun  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
COLUMNS, ROWS = 300, 100
checks = Checks()
report = checks.report

print(f"# {COLUMNS}x{ROWS} with TERM=screen: painted, in parts, whole", flush=True)
run = PtyRun([LAMP], columns=COLUMNS, rows=ROWS, env={"TERM": "screen"})
if report(run.pump(5, lambda: screen.LAST_SEGMENT.encode() in run.output), "the first banner shows"):
    run.pump(0.3)
    shown = run.screen()
    report(len(run.output) > 16384, f"the first frame is larger than one part ({len(run.output)} bytes)")
    report(not shown.faults, "whole sequences" + (f" ({shown.faults[0]})" if shown.faults else ""))
    screen.check_banner(shown.rows(), 15, 27, 8, "16", report)
    not_black = [r + 1 for r, line in enumerate(shown.rows())
                 if any(style.bg is None or style.bg.pc() != 0 for _, style in line)]
    report(not not_black, "every row of the terminal black after the clear"
           + (f" (not rows {not_black[:5]})" if not_black else ""))
    before = len(run.output)
    report(run.pump(4, lambda: run.screen().banner() not in (None, (15, 27, 8))),
           "the second placement shows")
    run.pump(0.3)
    report(len(run.output) - before < 1000,
           f"a placement after the first is only the cells it changed ({len(run.output) - before} bytes)")
    run.send(b" ")
    report(run.wait_end(3) and run.status == 0, f"Space ends it with status 0 (got {run.status})")
    report(not run.screen().faults, "whole sequences to the end")
run.close()

# The output suspended from the start, so that the first repaint is cut inside one of its
# parts; SIGTERM meanwhile, and the output resumed 200 ms later: the cut part is finished,
# the screen presented again whole, the terminal put back.
print("# the first repaint held up, then SIGTERM", flush=True)
run = PtyRun([LAMP], columns=COLUMNS, rows=ROWS, env={"TERM": "screen"})
termios.tcflow(run.slave, termios.TCOOFF)
run.pump(0.5, stop_at_end=False)
held = len(run.output)
if report(held < 16384 and not run.ended(), f"the first repaint held up ({held} bytes through)"):
    sent = run.signal(signal.SIGTERM)
    time.sleep(0.2)
    termios.tcflow(run.slave, termios.TCOON)
    ended = run.wait_end(3)
    report(ended and run.status == -signal.SIGTERM,
           f"ended {(time.monotonic() - sent) * 1000:.0f} ms after the signal, status {run.status}")
    shown = run.screen()
    shown.finish()
    report(not shown.faults, "the output parses as whole sequences"
           + (f" (first fault: {shown.faults[0]})" if shown.faults else ""))
    report(shown.banner() == (15, 27, 8), f"the first placement left on the screen (got {shown.banner()})")
    report((shown.row, shown.column) == (18, 1) and shown.cursor_visible,
           f"the cursor shown at 18,1 (got {shown.row},{shown.column}, visible {shown.cursor_visible})")
    report(run.modes_kept(), "the terminal's modes as before")
run.close()
checks.exit()
