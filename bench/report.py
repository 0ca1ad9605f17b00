#!/usr/bin/env python3
"""The table tools/bench.sh prints: every figure of one benchmark run, in Markdown.

    python3 bench/report.py RESULTS-FOLDER REVISION

RESULTS-FOLDER holds what tools/bench.sh gathered: redraw.json (Google Benchmark),
frame_bytes.txt, process.json, peers.json and start_up.json.
"""
import json, os, re, sys

results, revision = sys.argv[1], sys.argv[2]

redraw = json.load(open(os.path.join(results, "redraw.json")))
median_ns = {}
for b in redraw["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median_ns[b["run_name"].split("/")[0]] = b["real_time"]
repetitions = next((b.get("repetitions") for b in redraw["benchmarks"] if "repetitions" in b), "?")

frame = {}
mode = None
for line in open(os.path.join(results, "frame_bytes.txt")):
    # Every mode's block starts with its name at the left margin.
    if line.strip() and not line[0].isspace() and "median" not in line:
        mode = line.strip()
    found = re.match(r"^\s+(ours|ncurses)\s+\S+\s+median\s+([0-9.]+)", line)
    if mode and found:
        frame.setdefault(mode, {})[found.group(1)] = float(found.group(2))
placements_line = open(os.path.join(results, "frame_bytes.txt")).readline()
frame_count = re.search(r"first (\d+) placements", placements_line)

process = json.load(open(os.path.join(results, "process.json")))
showing = process["showing"]
modes = ["16", "256", "24-bit"]

rows = []
ours = median_ns.get("redraw_model")
for name, label in (("redraw_ncurses_move", "ncurses, rows by move"),
                    ("redraw_ncurses_newline", "ncurses, rows by newline")):
    theirs = median_ns.get(name)
    if ours and theirs:
        rows.append((f"redraw of the banner, ns (median of {repetitions}; {label})",
                     f"{ours:.1f}", f"{theirs:.1f}", f"{theirs / ours:.1f}x", "< 100 ns, >= 5x"))
for mode_name, short in (("16 colours", "16"), ("16 colours, Linux console", "linux"),
                         ("256 colours", "256"), ("24-bit", "24-bit")):
    figures = frame.get(mode_name, {})
    if "ours" in figures:
        theirs = figures.get("ncurses")
        rows.append((f"bytes per placement, {mode_name} (median of {frame_count.group(1) if frame_count else '?'} placements, in-process)",
                     f"{figures['ours']:.1f}", f"{theirs:.1f}" if theirs else "-",
                     f"{theirs / figures['ours']:.2f}x" if theirs else "-",
                     {"16": "<= 121 and < ncurses", "linux": "<= 124 and < ncurses"}.get(short, "< ncurses")))


for mode_name, figures in frame.items():
    if mode_name.startswith("TERM=") and "ours" in figures:
        term = mode_name.split(",")[0]
        rows.append((f"bytes per placement, {term} with its entry's own strings (median of {frame_count.group(1) if frame_count else '?'} placements, in-process)",
                     f"{figures['ours']:.1f}", "", "", ""))


def per_mode(figure, form):
    return " / ".join(form.format(showing[m][figure]) if showing[m].get(figure) is not None else "-" for m in modes)


repeats, placements = process["repeats"], process["placements"]
where = f"median of {repeats} runs of {placements} placements; 16 / 256 / 24-bit"
rows += [
    (f"bytes per placement on the pty ({where})", per_mode("bytes", "{:.0f}"), "", "", "<= 160 (16)"),
    (f"CPU % of one core, schedstat ({where})", per_mode("cpu_sched", "{:.3f}"), "", "", "< 0.1"),
    (f"wakeups per second ({where})", per_mode("wakeups", "{:.1f}"), "", "", "<= 60"),
    (f"placement length, s ({where})", per_mode("length", "{:.4f}"), "", "", "3.000"),
    (f"drift, % ({where})", per_mode("drift", "{:+.4f}"), "", "", "< 0.1"),
]
for key, goal in (("Space", "< 20"), ("Esc", "< 70")):
    k = process["keys"][key]
    rows.append((f"{key} to exit, ms (median of {k['runs']}, range {k['min_ms']:.1f}-{k['max_ms']:.1f})",
                 f"{k['median_ms']:.1f}", "", "", goal))
start = process["start_up"]
clear = start.get("clear_ms")
rows.append((f"start-up to the first frame, ms (median of {start['runs']}; beside clear(1) of ncurses)",
             f"{start['lamp_ms']:.2f}", f"{clear:.2f}" if clear else "-",
             f"{clear / start['lamp_ms']:.2f}x" if clear else "-", ""))
rss = process["peak_rss"]
rows.append((f"peak RSS, kB (VmHWM, median of {rss['runs']})", f"{rss['lamp_kb']:.0f}", "", "", ""))

# Beside the peers: one window, every program at once, each ratio lamp / tty-clock -s.
peers = json.load(open(os.path.join(results, "peers.json")))
programs = peers["programs"]
lamps = [programs[f"lamp {m}"] for m in modes]
reference = peers["reference"]
beside = (f"beside the peers, one {peers['seconds']:g} s window, each in an "
          f"{peers['columns']}x{peers['rows']} tmux pane; 16 / 256 / 24-bit")


def lamp_values(figure, form):
    return " / ".join(form.format(f[figure]) if f.get(figure) is not None else "-" for f in lamps)


def peer_values(figure, form):
    return ", ".join(f"{form.format(f[figure])} ({label})" for label, f in programs.items()
                     if not label.startswith("lamp "))


rows += [
    (f"CPU % of one core, schedstat ({beside})", lamp_values("cpu_percent", "{:.3f}"),
     peer_values("cpu_percent", "{:.3f}"), lamp_values("cpu_ratio", "{:.2f}x"),
     f"<= 0.5x {reference}"),
    (f"wakeups per second, voluntary switches ({beside})", lamp_values("wakeups_per_s", "{:.2f}"),
     peer_values("wakeups_per_s", "{:.2f}"), "", "<= 0.34"),
    (f"peak RSS, kB (VmHWM at the window's end; {beside})", lamp_values("peak_rss_kb", "{:.0f}"),
     peer_values("peak_rss_kb", "{:.0f}"), lamp_values("rss_ratio", "{:.2f}x"),
     f"<= 0.85x {reference}"),
]
start = json.load(open(os.path.join(results, "start_up.json")))
rows.append((f"exec to exit on empty redirected input, ms (median of {start['runs']} each, taking turns)",
             f"{start['lamp_ms']:.3f}", f"{start['return_only_ms']:.3f} (a C program that only returns)",
             f"{start['ratio']:.2f}x", "<= 1.5x"))

# Each ratio runs the way its goal is put: reference / lamp beside ncurses and clear(1),
# lamp / reference beside the peers and the C program.
head = ("figure", "lamp", "ncurses / reference", "ratio (as its goal puts it)", "goal")
print(f"lamp benchmarks, revision {revision}, {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.2f}")
print()
print("| " + " | ".join(head) + " |")
print("|" + "|".join("---" for _ in head) + "|")
for row in rows:
    print("| " + " | ".join(row) + " |")
