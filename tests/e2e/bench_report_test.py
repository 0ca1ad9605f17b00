"""tools/bench.sh's table (bench/report.py) marks every goal it misses and says so in its
status: a benchmark run that missed a goal must never read as a pass. Fed one run's
results in the forms the benchmarks write them, with figures just past a goal.

    python3 tests/e2e/bench_report_test.py [ANY]   (the argument, lamp's path, is not used)
"""
import copy
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import Checks  # noqa: E402

REPORT = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "bench", "report.py")
checks = Checks()
report = checks.report

# frame_bytes_bench's own lines, from a run; MEDIAN16 is the 16-colour median of ours.
FRAME_BYTES = """bytes per frame of clear + banner, first 100 placements, 80x25 terminal
16 colours
  ours     bce             median  {MEDIAN16}  mean 120.25  first   140  max   140  max after first  124  unchanged max   0  setup    0
  painted  no-bce          median  194.5  mean 210.80  first  2182  max  2182  max after first  {PAINTED}  unchanged max   0  setup    0
  ncurses  xterm           median  218.0  mean 230.02  first   232  max   257  max after first  257  unchanged max   0  setup   53
  ratio ncurses / ours 1.80
16 colours, Linux console
  ours     bce             median  124.0  mean 125.08  first   140  max   140  max after first  136  unchanged max   0  setup    0
  painted  no-bce          median  197.0  mean 215.63  first  2182  max  2182  max after first  212  unchanged max   0  setup    0
  ncurses  xterm           median  218.0  mean 230.02  first   232  max   257  max after first  257  unchanged max   0  setup   53
  ratio ncurses / ours 1.76
256 colours
  ours     bce             median  167.0  mean 164.32  first   195  max   195  max after first  172  unchanged max   0  setup    0
  painted  no-bce          median  239.0  mean 254.87  first  2237  max  2237  max after first  248  unchanged max   0  setup    0
  ncurses  xterm-256color  median  314.0  mean 309.09  first   329  max   329  max after first  319  unchanged max   {UNCHANGED}  setup   53
  ratio ncurses / ours 1.88
24-bit
  ours     bce             median  216.0  mean 212.12  first   257  max   257  max after first  227  unchanged max   0  setup    0
  painted  no-bce          median  288.5  mean 302.67  first  2299  max  2299  max after first  303  unchanged max   0  setup    0
  ncurses  xterm-direct    median  333.0  mean 328.33  first   350  max   350  max after first  344  unchanged max   0  setup   53
  ratio ncurses / ours 1.54
"""


def redraw(ns):
    return {"benchmarks": [
        {"run_name": f"{name}/repeats:9", "aggregate_name": "median", "real_time": value, "repetitions": 9}
        for name, value in (("redraw_model", ns), ("redraw_ncurses_move", 1321.7), ("redraw_ncurses_newline", 1400.2))]}


def lamp_in_pane(rss_ratio):
    return {"cpu_percent": 0.006, "wakeups_per_s": 0.33, "peak_rss_kb": 1748, "cpu_ratio": 0.36, "rss_ratio": rss_ratio}


SHOWING = {"placements": 10, "bytes": 121.0, "cpu_sched": 0.006, "wakeups": 0.33, "length": 3.0000, "drift": -0.0117}
MET = {
    "redraw.json": redraw(50.6),
    "frame_bytes": {"MEDIAN16": "121.0", "PAINTED": "200", "UNCHANGED": "0"},
    "process.json": {"repeats": 3, "placements": 10, "showing": {m: dict(SHOWING) for m in ("16", "256", "24-bit")},
                     "keys": {"Space": {"median_ms": 2.0, "min_ms": 0.4, "max_ms": 3.3, "runs": 10},
                              "Esc": {"median_ms": 31.7, "min_ms": 30.5, "max_ms": 33.3, "runs": 10}},
                     "start_up": {"lamp_ms": 2.30, "runs": 20, "clear_ms": 2.18}, "peak_rss": {"lamp_kb": 1748, "runs": 20}},
    "peers.json": {"seconds": 30, "columns": 80, "rows": 25, "reference": "tty-clock -s",
                   "programs": {"lamp 16": lamp_in_pane(0.76), "lamp 256": lamp_in_pane(0.74), "lamp 24-bit": lamp_in_pane(0.75),
                                "tty-clock -s": {"cpu_percent": 0.016, "wakeups_per_s": 1.0, "peak_rss_kb": 2288},
                                "cmatrix -s": {"cpu_percent": 0.698, "wakeups_per_s": 24.69, "peak_rss_kb": 2480}}},
    "start_up.json": {"runs": 500, "lamp_ms": 0.517, "return_only_ms": 0.451, "ratio": 1.15},
}


def run_report(figures):
    with tempfile.TemporaryDirectory() as folder:
        for name, value in figures.items():
            if name == "frame_bytes":
                with open(os.path.join(folder, "frame_bytes.txt"), "w") as f:
                    f.write(FRAME_BYTES.format(**value))
            else:
                with open(os.path.join(folder, name), "w") as f:
                    json.dump(value, f)
        done = subprocess.run([sys.executable, REPORT, folder, "fixture"], capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout + done.stderr


def changed(change):
    figures = copy.deepcopy(MET)
    change(figures)
    return figures


def set_in(path, value):
    def change(figures):
        place = figures
        for key in path[:-1]:
            place = place[key]
        place[path[-1]] = value
    return change


# (what, the change, the rows that must be marked missed)
CASES = [
    ("every goal met", lambda f: None, []),
    ("redraw 100.4 ns", set_in(["redraw.json"], redraw(100.4)), ["one redraw"]),
    ("peak RSS 0.92x tty-clock in one mode",
     set_in(["peers.json", "programs", "lamp 256", "rss_ratio"], 0.92), ["peak resident memory"]),
    ("both at once", lambda f: (set_in(["redraw.json"], redraw(100.4))(f),
                                set_in(["peers.json", "programs", "lamp 16", "rss_ratio"], 0.92)(f)),
     ["one redraw", "peak resident memory"]),
    ("122 bytes in 16 colours", set_in(["frame_bytes", "MEDIAN16"], "122.0"), ["bytes per placement, 16 colours"]),
    ("a painted frame of 201 bytes", set_in(["frame_bytes", "PAINTED"], "201"), ["does not erase"]),
    ("ncurses writing bytes for an unchanged redraw", set_in(["frame_bytes", "UNCHANGED"], "3"), ["unchanged redraw"]),
    ("0.35 wakeups a second", set_in(["peers.json", "programs", "lamp 24-bit", "wakeups_per_s"], 0.35), ["wakeups per second, no keys"]),
    ("a figure missing", set_in(["peers.json", "programs", "lamp 16", "cpu_ratio"], None), ["processor share of one core while"]),
    ("drift of -0.1 %", set_in(["process.json", "showing", "16", "drift"], -0.1), ["drift over"]),
    ("a placement of 3.0006 s", set_in(["process.json", "showing", "256", "length"], 3.0006), ["placement length"]),
    ("Esc in 70 ms", set_in(["process.json", "keys", "Esc", "median_ms"], 70.0), ["Esc to exit"]),
    ("exec to exit 1.51x", set_in(["start_up.json", "ratio"], 1.51), ["exec to exit"]),
]

for what, change, missed in CASES:
    status, text = run_report(changed(change))
    lines = text.splitlines()
    table = [line for line in lines if line.startswith("| ") and not line.startswith("| figure")]
    besides = [line for line in lines if line.startswith("- ") and "(goal" in line]
    marked = [line for line in table + besides if "**missed**" in line]
    report(status == (1 if missed else 0), f"{what}: status {status}" + ("" if status in (0, 1) else f"\n{text}"))
    report(len(marked) == len(missed) and all(any(row in line for line in marked) for row in missed),
           f"{what}: marked missed: {[line.split(' | ')[0].strip('|- ') for line in marked]}")
    report(len(table) == 14 and all(line.endswith(("| yes |", "| **missed** |", "|  |")) for line in table),
           f"{what}: 14 rows, each goal's row marked")
    if missed:
        report(f"{len(missed)} goal(s) missed:" in text, f"{what}: the count of missed goals said at the end")
    else:
        report(lines[-1] == "every goal met", f"{what}: ends on 'every goal met'")

checks.exit()
