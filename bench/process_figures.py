#!/usr/bin/env python3
"""Whole-process figures of lamp on a pseudo-terminal of 80x25, each a median of several
runs, as JSON for tools/bench.sh.

From bench/terminal_figures.py (its runs repeated, the medians taken here): bytes per
placement on the pty, CPU share, wakeups per second, placement length and drift, per
colour mode; Space and Esc to exit. Added here:

  start-up  time from the exec (as the pty harness's job) to the read that holds its first
            frame (the first clear sequence), beside clear(1) of ncurses started the same way
  peak RSS  VmHWM of lamp (its high-water resident set) once the banner shows, just
            before Space ends it. wait4's ru_maxrss would count the forked harness
            before the exec, so clear(1), which ends at once, has no figure here

    python3 bench/process_figures.py build-run/lamp
    python3 bench/process_figures.py build-run/lamp --repeats 1 --placements 3 --runs 5
"""
import argparse
import json
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import terminal_figures  # noqa: E402
from terminal_figures import MODES, NAME, clear_times, finish, pump, start  # noqa: E402


def high_water_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def start_up_and_rss(program, env, runs, wait_for_banner):
    """Milliseconds to the first frame, one per run; with `wait_for_banner` also the
    peak RSS in kB once the banner shows, and Space to end it."""
    times, peaks = [], []
    for _ in range(runs):
        run = start(program, env)
        started = run.started
        if not pump([run], lambda: clear_times(run) or not run.open, 10) or not clear_times(run):
            finish(run)
            raise SystemExit(f"{program}: no clear sequence within 10 s")
        times.append(1000 * (clear_times(run)[0] - started))
        if wait_for_banner:
            if not pump([run], lambda: NAME in run.output, 10):
                finish(run)
                raise SystemExit(f"{program}: the banner did not show within 10 s")
            pump([run], lambda: False, 0.2)
            peaks.append(high_water_kb(run.pid))
            run.send(b" ")
        run.wait_end(10, read=False)
        pump([run], lambda: not run.open, 0.5)
        run.close()
    return times, peaks


def medians_of(repeats):
    """{mode: {figure: median over the repeats}} from showing_figures' results."""
    result = {}
    for mode in repeats[0]:
        result[mode] = {}
        for figure, value in repeats[0][mode].items():
            if not isinstance(value, (int, float)):
                continue
            values = [r[mode][figure] for r in repeats if r[mode][figure] is not None]
            result[mode][figure] = statistics.median(values) if values else None
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lamp", help="path to the lamp binary")
    parser.add_argument("--repeats", type=int, default=3, help="runs of the showing figures (default 3)")
    parser.add_argument("--placements", type=int, default=10, help="placements per showing run (default 10)")
    parser.add_argument("--key-runs", type=int, default=10, help="runs per key (default 10)")
    parser.add_argument("--runs", type=int, default=20, help="start-up and RSS runs (default 20)")
    args = parser.parse_args()
    lamp = os.path.realpath(args.lamp)

    figures = {"lamp": lamp, "repeats": args.repeats, "placements": args.placements}
    repeats = [terminal_figures.showing_figures(lamp, list(MODES), args.placements)
               for _ in range(args.repeats)]
    figures["showing"] = medians_of(repeats)
    figures["showing_runs"] = repeats

    figures["keys"] = {}
    for label, key in (("Space", b" "), ("Esc", b"\x1b")):
        times, statuses = terminal_figures.key_to_exit(lamp, key, args.key_runs)
        figures["keys"][label] = {"median_ms": statistics.median(times), "min_ms": min(times),
                                  "max_ms": max(times), "runs": len(times),
                                  "statuses": sorted(set(statuses))}

    env = MODES["256"]
    times, peaks = start_up_and_rss(lamp, env, args.runs, wait_for_banner=True)
    figures["start_up"] = {"lamp_ms": statistics.median(times), "runs": args.runs}
    figures["peak_rss"] = {"lamp_kb": statistics.median(peaks), "runs": args.runs}
    clear = shutil.which("clear")
    if clear:
        times, _ = start_up_and_rss(clear, env, args.runs, wait_for_banner=False)
        figures["start_up"]["clear_ms"] = statistics.median(times)
    json.dump(figures, sys.stdout, indent=1)
    print()


if __name__ == "__main__":
    main()
