#!/usr/bin/env python3
"""Whole-process figures of lamp on a pseudo-terminal of 80x25.

Each run starts lamp as the foreground job of a session on the pty (standard input,
output and error), through the pty harness of tests/e2e/lib, which keeps what it writes
with a timestamp per read. From that:

  bytes    bytes written per placement, by colour mode (median over the placements)
  cpu      CPU share of one core while showing (utime+stime from /proc/PID/stat, and
           the finer sum_exec_runtime of /proc/PID/schedstat)
  wakeups  voluntary + nonvoluntary context switches per second (/proc/PID/status)
  pace     placement length (median gap between clear sequences) and drift over N
           placements: (t_N - t_0) / (N * 3.0 s) - 1
  keys     time from writing Space, and Esc, on the pty until the process has ended

The bytes, cpu, wakeups and pace figures come from the same runs, one per colour mode,
side by side; the key runs follow one at a time.

    python3 bench/terminal_figures.py build-run/lamp
    python3 bench/terminal_figures.py build-run/lamp --quick
    python3 bench/terminal_figures.py build-run/lamp --only keys --key-runs 20
"""
import argparse
import os
import random
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e", "lib"))
from pty_harness import PtyRun, pump  # noqa: E402  (the one pty harness, shared with the tests)
from screen import NAME as NAME_TEXT  # noqa: E402

CLEAR = b"\x1b[2J"
NAME = NAME_TEXT.encode()
PLACEMENT_SECONDS = 3.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
FIGURES = ("bytes", "cpu", "wakeups", "pace", "keys")
MODES = {
    "16": {"TERM": "xterm"},
    "256": {"TERM": "xterm-256color"},
    "24-bit": {"TERM": "xterm-256color", "COLORTERM": "truecolor"},
}


def start(program, env, columns=80, rows=25):
    """One program on a pty of its own (its output read with a timestamp per read)."""
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    return PtyRun([program], columns, rows, env={**base, **env}, base_env={}, keep_terminal=False)


def clear_offsets(run):
    return run.occurrences(CLEAR)


def clear_times(run):
    """When each clear sequence was read, monotonic seconds."""
    return [run.time_of(offset) for offset in run.occurrences(CLEAR)]


def finish(run, timeout=5.0):
    """Ends the run with SIGTERM if it still runs, drains and closes the pty."""
    if not run.ended():
        run.signal(signal.SIGTERM)
    run.wait_end(timeout)
    pump([run], lambda: not run.open, 0.5)
    run.close()


def placement_sizes(run):
    offsets = clear_offsets(run)
    return [b - a for a, b in zip(offsets, offsets[1:])]


def showing_figures(lamp, modes, placements):
    """Runs one lamp per colour mode until each has shown `placements` whole placements."""
    runs = {mode: start(lamp, MODES[mode]) for mode in modes}
    figures = {}
    if not pump(runs.values(), lambda: all(len(clear_offsets(r)) >= 1 for r in runs.values()), 10):
        raise SystemExit("no clear sequence within 10 s: is the terminal console presenting?")
    # Skip the start: measure from half a second into the first placement.
    pump(runs.values(), lambda: False, 0.5)
    first = {mode: run.proc_sample() for mode, run in runs.items()}
    limit = placements * PLACEMENT_SECONDS * 2 + 10
    pump(runs.values(), lambda: all(len(clear_offsets(r)) >= placements + 1 for r in runs.values()),
         limit)
    last = {mode: run.proc_sample() for mode, run in runs.items()}
    for mode, run in runs.items():
        t0, stat0, sched0, switches0 = first[mode][:4]
        t1, stat1, sched1, switches1 = last[mode][:4]
        seconds = t1 - t0
        times = clear_times(run)[:placements + 1]
        gaps = [b - a for a, b in zip(times, times[1:])]
        figures[mode] = {
            "placements": len(gaps),
            "bytes": statistics.median(placement_sizes(run)[:placements]) if gaps else None,
            "window": seconds,
            "cpu_stat": 100 * (stat1 - stat0) / seconds,
            "cpu_sched": 100 * (sched1 - sched0) / seconds,
            "wakeups": (switches1 - switches0) / seconds,
            "length": statistics.median(gaps) if gaps else None,
            "mean": statistics.fmean(gaps) if gaps else None,
            "spread": (min(gaps), max(gaps)) if gaps else None,
            "drift": 100 * ((times[-1] - times[0]) / (len(gaps) * PLACEMENT_SECONDS) - 1) if gaps else None,
        }
        finish(run)
    return figures


def key_to_exit(lamp, key, runs):
    """Milliseconds from writing the key on the pty until the process has ended (its
    pidfd readable), one per run."""
    times, statuses = [], []
    for _ in range(runs):
        run = start(lamp, MODES["256"])
        if not pump([run], lambda: NAME in run.output, 10):
            finish(run)
            raise SystemExit("the banner did not show within 10 s")
        # Land the key at a different point of the frame cadence each time.
        pump([run], lambda: False, random.uniform(0.05, 0.25))
        sent = run.send(key)
        run.wait_end(10, read=False)
        ended = run.ended_at
        statuses.append(run.status)
        times.append(1000 * (ended - sent))
        pump([run], lambda: not run.open, 0.5)
        run.close()
    return times, statuses


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lamp", help="path to the lamp binary")
    parser.add_argument("--only", default=",".join(FIGURES),
                        help="comma-separated subset of: " + ", ".join(FIGURES))
    parser.add_argument("--modes", default=",".join(MODES), help="colour modes: 16, 256, 24-bit")
    parser.add_argument("--placements", type=int, help="placements to watch (default 20, quick 5)")
    parser.add_argument("--key-runs", type=int, help="runs per key (default 10, quick 3)")
    parser.add_argument("--quick", action="store_true", help="short runs, for trying it out")
    args = parser.parse_args()
    wanted = set(args.only.split(","))
    if wanted - set(FIGURES):
        parser.error(f"unknown figure(s): {', '.join(sorted(wanted - set(FIGURES)))}")
    modes = args.modes.split(",")
    if set(modes) - set(MODES):
        parser.error(f"unknown mode(s): {', '.join(sorted(set(modes) - set(MODES)))}")
    placements = args.placements or (5 if args.quick else 20)
    key_runs = args.key_runs or (3 if args.quick else 10)
    lamp = os.path.realpath(args.lamp)

    rows = []  # (figure, {mode: text}, goal)
    if wanted & {"bytes", "cpu", "wakeups", "pace"}:
        shown = showing_figures(lamp, modes, placements)
        window = min(f["window"] for f in shown.values())
        count = min(f["placements"] for f in shown.values())
        if "bytes" in wanted:
            rows.append((f"bytes per placement (median of {count})",
                         {m: f"{f['bytes']:.0f}" for m, f in shown.items()}, "<= 160 (16 colours)"))
        if "cpu" in wanted:
            rows.append((f"CPU % of one core, stat ({window:.0f} s)",
                         {m: f"{f['cpu_stat']:.3f}" for m, f in shown.items()}, "< 0.1"))
            rows.append((f"CPU % of one core, schedstat ({window:.0f} s)",
                         {m: f"{f['cpu_sched']:.3f}" for m, f in shown.items()}, "< 0.1"))
        if "wakeups" in wanted:
            rows.append(("wakeups per second",
                         {m: f"{f['wakeups']:.1f}" for m, f in shown.items()}, "<= 60"))
        if "pace" in wanted:
            # Frames go out in bursts, so a clear lands on a burst's edge and single
            # placements vary by up to a burst; the mean and the drift show the pace.
            rows.append((f"placement length, median of {count} (s)",
                         {m: f"{f['length']:.4f}" for m, f in shown.items()}, "3.000"))
            rows.append((f"placement length, mean of {count} (s)",
                         {m: f"{f['mean']:.4f}" for m, f in shown.items()}, "3.000"))
            rows.append(("shortest-longest placement (s)",
                         {m: "{:.3f}-{:.3f}".format(*f["spread"]) for m, f in shown.items()}, ""))
            rows.append((f"drift over {count} placements (%)",
                         {m: f"{f['drift']:+.4f}" for m, f in shown.items()}, "< 0.1"))
    if "keys" in wanted:
        for label, key, goal in (("Space", b" ", "< 20"), ("Esc", b"\x1b", "< 70")):
            times, statuses = key_to_exit(lamp, key, key_runs)
            spread = f" [{min(times):.1f}-{max(times):.1f}]"
            odd = [s for s in statuses if s != 0]
            note = f" (status {odd[0]} in {len(odd)} runs)" if odd else ""
            rows.append((f"{label} to exit, median of {key_runs} (ms)",
                         {"256": f"{statistics.median(times):.1f}{spread}{note}"}, goal))

    columns = [m for m in MODES if any(m in r[1] for r in rows)]
    head = ["figure"] + [f"{m} colours" if m != "24-bit" else "24-bit" for m in columns] + ["goal"]
    table = [head] + [[name] + [values.get(m, "") for m in columns] + [goal]
                      for name, values, goal in rows]
    widths = [max(len(line[i]) for line in table) for i in range(len(head))]
    print(f"lamp: {lamp}; pty 80x25; keys sent with TERM=xterm-256color")
    for i, line in enumerate(table):
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * width for width in widths))


if __name__ == "__main__":
    main()
