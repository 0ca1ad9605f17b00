#!/usr/bin/env python3
"""The table tools/bench.sh prints: every figure of one benchmark run, in Markdown, in the
README's rows and columns, each goal marked met or missed; then the figures checked
besides, one line each. Exits 1 when any goal was missed.

    python3 bench/report.py RESULTS-FOLDER REVISION

RESULTS-FOLDER holds what tools/bench.sh gathered: redraw.json (Google Benchmark),
frame_bytes.txt, process.json, peers.json and start_up.json.
"""
import json, os, re, sys

results, revision = sys.argv[1], sys.argv[2]
MODES = ["16", "256", "24-bit"]


def load(name):
    return json.load(open(os.path.join(results, name)))


def met_text(met):
    return "" if met is None else ("yes" if met else "**missed**")


def slashed(values, form):
    return " / ".join("-" if v is None else form.format(v) for v in values)


def every(values, holds):
    """True when every value is there and holds; a missing figure misses its goal."""
    return all(v is not None and holds(v) for v in values)


rows = []  # (figure, lamp, reference, ratio, goal, met: True, False or None)
also = []  # (figure, value, goal, met)

redraw = load("redraw.json")
median_ns = {b["run_name"].split("/")[0]: b["real_time"] for b in redraw["benchmarks"]
             if b.get("aggregate_name") == "median"}
ours = median_ns.get("redraw_model")
# ncurses draws the banner's rows two ways; the faster is the one to beat.
peers_ns = {label: median_ns.get(name) for name, label in (("redraw_ncurses_move", "rows by move"),
                                                            ("redraw_ncurses_newline", "rows by newline"))}
label, theirs = min(((l, t) for l, t in peers_ns.items() if t), key=lambda p: p[1], default=(None, None))
rows.append(("one redraw (the 19 screen operations), ns",
             f"{ours:.1f}" if ours else "-", f"{theirs:.1f} (ncurses, {label})" if theirs else "-",
             f"{theirs / ours:.1f}x" if ours and theirs else "-", "< 100, at least 5x",
             bool(ours and theirs and ours < 100 and theirs / ours >= 5)))

# frame_bytes_bench: one block per mode, its name at the left margin, then one line per
# writer with its median, its largest frame after the first and its largest unchanged one.
frame = {}
mode = None
for line in open(os.path.join(results, "frame_bytes.txt")):
    if line.strip() and not line[0].isspace() and "median" not in line:
        mode = line.strip()
    found = re.match(r"^\s+(ours|painted|ncurses)\s+\S+\s+median\s+([0-9.]+).*max after first\s+(\d+)"
                     r"\s+unchanged max\s+(\d+)", line)
    if mode and found:
        frame.setdefault(mode, {})[found.group(1)] = {
            "median": float(found.group(2)), "after_first": int(found.group(3)), "unchanged": int(found.group(4))}


def frame_figure(mode_name, writer, key="median"):
    return frame.get(mode_name, {}).get(writer, {}).get(key)


linux = frame_figure("16 colours, Linux console", "ours")
for mode_name, limit, note in (("16 colours", 121, f" (frame_bytes_bench; the Linux console: {linux:g})" if linux else ""),
                               ("256 colours", 167, ""), ("24-bit", 216, "")):
    mine, theirs = frame_figure(mode_name, "ours"), frame_figure(mode_name, "ncurses")
    met = every([mine], lambda v: v <= limit) and theirs is not None and mine < theirs
    goal = f"≤ {limit}, fewer than ncurses"
    if mode_name == "16 colours":
        theirs_linux = frame_figure("16 colours, Linux console", "ncurses")
        met = met and every([linux], lambda v: v <= 124) and theirs_linux is not None and linux < theirs_linux
        goal = f"≤ {limit} (Linux console ≤ 124), fewer than ncurses"
    rows.append((f"bytes per placement, {mode_name}{note}", f"{mine:g}" if mine else "-",
                 f"{theirs:g}" if theirs else "-", f"{theirs / mine:.2f}x" if mine and theirs else "-", goal, met))
painted = [frame_figure(m, "painted") for m in ("16 colours", "256 colours", "24-bit")]
painted_after_first = frame_figure("16 colours", "painted", "after_first")
rows.append(("bytes per placement, a terminal that does not erase in the current colours (16 / 256 / 24-bit)",
             slashed(painted, "{:g}"), "", "", "≤ 200 after the first (16)",
             every([painted_after_first], lambda v: v <= 200)))
# The database's entries drawn with their own strings: the serial terminals' bytes.
for mode_name, figures in frame.items():
    if mode_name.startswith("TERM=") and "ours" in figures:
        also.append((f"bytes per placement, {mode_name.split(',')[0]} with its entry's own strings",
                     f"{figures['ours']['median']:g}", "", None))
unchanged = [w["unchanged"] for m in frame.values() for w in m.values()]
also.append(("bytes of an unchanged redraw, largest over every mode and writer",
             f"{max(unchanged) if unchanged else '-'}", "0", bool(unchanged) and max(unchanged) == 0))

# Beside the peers: one window, every program at once, each ratio lamp / tty-clock -s.
peers = load("peers.json")
programs = peers["programs"]
lamps = [programs.get(f"lamp {m}", {}) for m in MODES]
reference = peers["reference"]
short_reference = reference.split()[0]


def lamp_figures(figure):
    return [f.get(figure) for f in lamps]


def peer_text(figure, form):
    return ", ".join(f"{form.format(f[figure])} ({label})" for label, f in programs.items()
                     if not label.startswith("lamp ") and f.get(figure) is not None)


cpu_ratio, rss_ratio = lamp_figures("cpu_ratio"), lamp_figures("rss_ratio")
rows += [
    ("processor share of one core while showing, % (16 / 256 / 24-bit)",
     slashed(lamp_figures("cpu_percent"), "{:.3f}"), peer_text("cpu_percent", "{:.3f}"),
     slashed(cpu_ratio, "{:.2f}x") + f" {short_reference}", f"≤ 0.5x {reference}",
     every(cpu_ratio, lambda v: v <= 0.5)),
    ("wakeups per second, no keys typed", slashed(lamp_figures("wakeups_per_s"), "{:.2f}"),
     peer_text("wakeups_per_s", "{:.2f}"), "", "≤ 0.34", every(lamp_figures("wakeups_per_s"), lambda v: v <= 0.34)),
    ("peak resident memory, kB", slashed(lamp_figures("peak_rss_kb"), "{:.0f}"), peer_text("peak_rss_kb", "{:.0f}"),
     slashed(rss_ratio, "{:.2f}x") + f" {short_reference}", f"≤ 0.85x {reference}",
     every(rss_ratio, lambda v: v <= 0.85)),
]

start = load("start_up.json")
rows.append((f"exec to exit on empty redirected input, ms ({start['runs']} runs each)", f"{start['lamp_ms']:.3f}",
             f"{start['return_only_ms']:.3f} (a C program that only returns)", f"{start['ratio']:.2f}x", "≤ 1.5x",
             start["ratio"] <= 1.5))

process = load("process.json")
showing = [process["showing"].get(m, {}) for m in MODES]
lengths = [s.get("length") for s in showing]
drifts = [s.get("drift") for s in showing]
placements = process["placements"]
rows += [
    ("placement length, s (16 / 256 / 24-bit)", slashed(lengths, "{:.4f}"), "", "", "3.000",
     every(lengths, lambda v: round(v, 3) == 3.0)),
    (f"drift over {placements} placements, % (16 / 256 / 24-bit)", slashed(drifts, "{:+.4f}"),
     "", "", "< 0.1", every(drifts, lambda v: abs(v) < 0.1)),
]
for key, limit in (("Space", 20), ("Esc", 70)):
    k = process["keys"][key]
    rows.append((f"{key} to exit, ms ({k['runs']} runs: {k['min_ms']:.1f}–{k['max_ms']:.1f})",
                 f"{k['median_ms']:.1f}", "", "", f"< {limit}", k["median_ms"] < limit))
first = process["start_up"]
clear = first.get("clear_ms")
rows.append(("start-up to the first frame, ms", f"{first['lamp_ms']:.2f}", f"{clear:.2f} (`clear`)" if clear else "-",
             f"{clear / first['lamp_ms']:.2f}x" if clear else "-", "", None))

# The same program on a pseudo-terminal alone, not beside the peers.
where = f"on a pty alone, median of {process['repeats']} of {placements} placements each, 16 / 256 / 24-bit"
pty_bytes = [s.get("bytes") for s in showing]
also += [
    (f"bytes per placement ({where})", slashed(pty_bytes, "{:.0f}"), "≤ 160 (16)", every(pty_bytes[:1], lambda v: v <= 160)),
    (f"processor share of one core, % ({where})", slashed([s.get("cpu_sched") for s in showing], "{:.3f}"), "< 0.1",
     every([s.get("cpu_sched") for s in showing], lambda v: v < 0.1)),
    (f"wakeups per second ({where})", slashed([s.get("wakeups") for s in showing], "{:.2f}"), "≤ 60",
     every([s.get("wakeups") for s in showing], lambda v: v <= 60)),
    (f"peak resident memory, kB (median of {process['peak_rss']['runs']} runs alone)",
     f"{process['peak_rss']['lamp_kb']:.0f}", "", None),
]

head = ("figure", "lamp", "ncurses / reference", "ratio", "goal", "met")
print(f"lamp benchmarks, revision {revision}, {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.2f}")
print()
print("| " + " | ".join(head) + " |")
print("|" + "|".join("---" for _ in head) + "|")
for *cells, met in rows:
    print("| " + " | ".join(cells + [met_text(met)]) + " |")
print()
print("Checked besides:")
for figure, value, goal, met in also:
    print(f"- {figure}: {value}" + (f" (goal {goal}: {met_text(met)})" if goal else ""))
print()
missed = [row[0] for row in rows if row[-1] is False] + [line[0] for line in also if line[-1] is False]
if missed:
    print(f"{len(missed)} goal(s) missed:")
    for figure in missed:
        print(f"- {figure}")
    sys.exit(1)
print("every goal met")
