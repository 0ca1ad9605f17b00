"""The pace of the placements on a pseudo-terminal, with keys sent at chosen times.

Poll n stands for the time anchor + n x 3 ms: the first frame is the anchor, a
placement's 1000 polls fill 3000 ms, and the key read by a placement's last poll (at
2997 ms into it) ends the program with that placement left on the screen. A lone Esc
becomes a key at the first poll 30 ms after it arrived. Whatever the program does, the
banner is on the screen at every end, also at an end by the very first poll (the end
of redirected input ends it inside that poll, before the banner: the cleared screen).

Times below are from the first chunk read from the terminal, which comes a little
after the anchor: each check keeps a margin for that and for a busy machine, stated
beside it.

    python3 tests/e2e/pace_test.py build-run/lamp
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
import screen  # noqa: E402
from pty_harness import EMULATOR, Checks, PtyRun  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
FIRST, SECOND, THIRD = (15, 27), (6, 16), (1, 39)
checks = Checks()
report = checks.report


def placements_text(run, anchor):
    return ", ".join(f"{p[0]},{p[1]} at {1000 * (t - anchor):.0f} ms" for t, p in run.placements_seen())


def check_end_screen(what, run, placement):
    """The run has ended with status 0, the screen cleared with that placement's banner
    whole in its colours and nothing else, the cursor shown below it."""
    shown = run.screen()
    shown.finish()
    banner = shown.banner()
    report(run.status == 0, f"{what}: exit status 0 (got {run.status})")
    report(banner is not None and banner[:2] == placement,
           f"{what}: the banner of {placement[0]},{placement[1]} on the screen at the end (got {banner})")
    if banner is not None and banner[:2] == placement:
        screen.check_banner(shown.rows(), placement[0], placement[1], banner[2], "256", report)
    report((shown.row, shown.column) == (placement[0] + 3, 1) and shown.cursor_visible,
           f"{what}: the cursor shown at column 1 of the row below it (got {shown.row},{shown.column})")
    report(not shown.faults, f"{what}: whole sequences" + (f" ({shown.faults[0]})" if shown.faults else ""))
    report(run.modes_kept(), f"{what}: the terminal's modes as before")


print("# an end at the first poll: the cleared screen with the banner drawn", flush=True)
for what, options in (
    ("Space typed before the start", {"typed_ahead": b" "}),
    ("printf ' ' | lamp", {"stdin": b" "}),
):
    run = PtyRun([LAMP], **options)
    if report(run.wait_end(3), f"{what}: ended within 3 s"):
        check_end_screen(what, run, FIRST)
    run.close()

# The end of redirected input ends the program inside that first poll, before any
# banner is drawn (redirected output gets no banner then): what is left is the cleared
# screen, with the cursor at the model's, the top-left corner.
what = "lamp </dev/null"
run = PtyRun([LAMP], stdin="devnull")
if report(run.wait_end(3), f"{what}: ended within 3 s"):
    shown = run.screen()
    shown.finish()
    blank = all(ch == " " and style.bg is not None and style.bg.pc() == 0
                for line in shown.rows() for ch, style in line)
    report(run.status == 0, f"{what}: exit status 0 (got {run.status})")
    report(shown.clears >= 1 and blank, f"{what}: the cleared screen shown, every cell a black blank")
    report((shown.row, shown.column) == (1, 1) and shown.cursor_visible,
           f"{what}: the cursor shown at 1,1 (got {shown.row},{shown.column}, visible {shown.cursor_visible})")
    report(not shown.faults and run.modes_kept(), f"{what}: whole sequences, the terminal's modes as before")
run.close()


def timed_run(keys, end_within=8.0):
    """lamp with `keys` [(ms from the first frame, bytes)] sent at those times; then
    read until it ends or `end_within` seconds from the first frame. The run and the
    time of its first frame; the times the keys were really sent are in `run.sent`."""
    run = PtyRun([LAMP])
    run.sent = []
    if not run.pump(3, lambda: run.chunks):
        return run, None
    anchor = run.chunks[0][0]
    for at, key in keys:
        run.pump_until(anchor + at / 1000)
        run.sent.append(run.send(key))
    run.pump_until(anchor + end_within)
    return run, anchor


print("# Esc in the last 150 ms of the second placement leaves the second placement", flush=True)
# The lone Esc becomes a key 30 ms after it arrives, at the latest at 5997 ms for one
# sent at 5950 ms: 17 ms of margin (5960 would leave 7).
for at in (5860, 5900, 5950):
    what = f"Esc at {at} ms"
    run, anchor = timed_run([(at, b"\x1b")], end_within=6.3)
    if anchor is None or not report(run.wait_end(0.5), f"{what}: ended"):
        run.close()
        continue
    seen = [p[:2] for _, p in run.placements_seen()]
    report(THIRD not in seen, f"{what}: the third placement never drawn ({placements_text(run, anchor)})")
    check_end_screen(what, run, SECOND)
    run.close()

print("# a key in the last burst does not shorten the placement", flush=True)
# The third placement is due at 6000 ms; a shortened one came at 5901 ms. Margin 20 ms.
what = "'a' at 5900 ms"
run, anchor = timed_run([(5900, b"a")], end_within=6.5)
if anchor is not None:
    third = [t for t, p in run.placements_seen() if p[:2] == THIRD]
    report(third and third[0] - anchor >= 5.980,
           f"{what}: the third placement not before 5980 ms ({placements_text(run, anchor)})")
    report(not run.ended(), f"{what}: still running after 6500 ms")
    run.send(b" ")
    run.wait_end(1)
    check_end_screen(what + ", then Space", run, THIRD)
run.close()

print("# the key read by the last poll ends the program, also after an early wake", flush=True)
# The last poll of the second placement stands for 5997 ms, the one before it for
# 5994 ms: only a key that arrives between the two is read by the last poll (an earlier
# one is read, and dropped, by an earlier poll). No wide margin is possible: 5995 ms is
# 1 ms into that window and 2 ms before its end, and the first chunk read, from which
# the times count, comes well under a millisecond after the first frame on an idle
# machine.
# On a busy machine the harness may read the first frame late, or send the key late:
# a run whose key did not go out inside the window by the harness's own clock, or whose
# first frame was read late (the second placement, due 3000 ms after it, then shows
# sooner after the frame's reading), proves nothing either way and is run again.
WINDOW = (5.9940, 5.9966)
TRIES = 5
LAST_POLL_CASES = (("'b' at 5995 ms", [(5995, b"b")]),
                   ("'a' at 5900 ms, then 'b' at 5995 ms", [(5900, b"a"), (5995, b"b")]))
if EMULATOR:
    print("skipped: the last poll's 3 ms window is finer than an emulated program's waking")
    LAST_POLL_CASES = ()
for what, keys in LAST_POLL_CASES:
    for attempt in range(1, TRIES + 1):
        run, anchor = timed_run(keys, end_within=6.2)
        if anchor is None:
            break
        second = [t for t, p in run.placements_seen() if p[:2] == SECOND]
        on_time = (WINDOW[0] <= run.sent[-1] - anchor <= WINDOW[1] and second
                   and -0.0005 <= second[0] - anchor - 3.0 <= 0.010)
        if on_time or attempt == TRIES:
            break
        print(f"     {what}: key sent at {1000 * (run.sent[-1] - anchor):.1f} ms, the second "
              f"placement seen at {1000 * (second[0] - anchor) if second else float('nan'):.1f} ms: "
              "run again", flush=True)
        run.close()
    if anchor is None:
        run.close()
        continue
    report(on_time, f"{what}: the key sent inside the last poll's window (try {attempt} of {TRIES})")
    ended = run.wait_end(0.3)
    seen = [p[:2] for _, p in run.placements_seen()]
    report(ended and THIRD not in seen,
           f"{what}: ended by 6500 ms with the third placement never drawn ({placements_text(run, anchor)})")
    if ended:
        check_end_screen(what, run, SECOND)
    run.close()

checks.exit()
