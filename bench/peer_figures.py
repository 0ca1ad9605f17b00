#!/usr/bin/env python3
"""lamp beside its peers on the same machine at the same time: tty-clock -s (a clock that
redraws once a second) and cmatrix -s, each program in its own 80x25 pane of a private
tmux server, left alone with no keys typed for a fixed time. lamp runs three times, once
per colour mode (16, 256, 24-bit), beside the two peers.

For each program, over the same window:

  cpu      processor time from /proc/PID/schedstat (sum_exec_runtime), % of one core
  wakeups  voluntary context switches per second (/proc/PID/status): each is the
           process going to sleep, so each is a wake to come
  rss      peak resident set, VmHWM, read at the end of the window

and the ratios lamp / tty-clock -s of the processor share and the peak RSS.

tmux runs the panes detached, so nothing draws them; the server still reads every pane
and keeps its screen, as a terminal would.

    python3 bench/peer_figures.py build-run/lamp
    python3 bench/peer_figures.py build-run/lamp --seconds 5
    python3 bench/peer_figures.py build-run/lamp --json
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

COLUMNS, ROWS = 80, 25
WARM_UP_SECONDS = 1.0  # past the start: the first frames and the libraries paged in
BASE_ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "TERM": "xterm-256color"}
LAMP_MODES = {
    "16": {"TERM": "xterm"},
    "256": {"TERM": "xterm-256color"},
    "24-bit": {"TERM": "xterm-256color", "COLORTERM": "truecolor"},
}
PEERS = {"tty-clock -s": ["tty-clock", "-s"], "cmatrix -s": ["cmatrix", "-s"]}
REFERENCE = "tty-clock -s"


class PrivateTmux:
    """A tmux server of our own, on a socket in a scratch folder, with no configuration."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="lamp-peers-")
        self.socket = os.path.join(self.folder, "tmux")
        self.session = "peers"
        self.started = False

    def run(self, *arguments):
        done = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"tmux {arguments[0]}: {done.stderr.strip()}")
        return done.stdout.strip()

    def open_pane(self, name, argv, env):
        """A window of its own running argv with exactly env; returns the program's pid.
        The pane's shell execs env(1), which execs the program, so the pane's pid is the
        program's."""
        command = "exec env -i " + " ".join(f"{k}='{v}'" for k, v in env.items()) + " " + \
            " ".join(argv)
        if not self.started:
            self.run("new-session", "-d", "-s", self.session, "-n", name,
                     "-x", str(COLUMNS), "-y", str(ROWS), command)
            # A pane whose program ends stays, so an early end shows as a dead pane
            # rather than a vanished one.
            self.run("set-option", "-g", "remain-on-exit", "on")
            self.run("set-option", "-g", "status", "off")
            self.started = True
        else:
            self.run("new-window", "-d", "-t", self.session, "-n", name, command)
        target = f"{self.session}:{name}"
        self.run("resize-window", "-t", target, "-x", str(COLUMNS), "-y", str(ROWS))
        size = self.run("display-message", "-p", "-t", target, "#{pane_width}x#{pane_height}")
        if size != f"{COLUMNS}x{ROWS}":
            raise SystemExit(f"{name}: the pane is {size}, not {COLUMNS}x{ROWS}")
        return int(self.run("display-message", "-p", "-t", target, "#{pane_pid}"))

    def pane_dead(self, name):
        return self.run("display-message", "-p", "-t", f"{self.session}:{name}",
                        "#{pane_dead}") == "1"

    def close(self):
        if self.started:
            subprocess.run(["tmux", "-S", self.socket, "kill-server"],
                           stdin=subprocess.DEVNULL, capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.split()
    return fields


def sample(pid):
    """(monotonic seconds, processor seconds, voluntary switches, involuntary switches)."""
    with open(f"/proc/{pid}/schedstat") as schedstat:
        runtime_ns = int(schedstat.read().split()[0])
    fields = status_fields(pid)
    return (time.monotonic(), runtime_ns / 1e9, int(fields["voluntary_ctxt_switches"][0]),
            int(fields["nonvoluntary_ctxt_switches"][0]))


def program_of(pid):
    return os.path.basename(os.readlink(f"/proc/{pid}/exe"))


def measure(lamp, seconds):
    """{program label: figures} for lamp in each colour mode and each peer, one run."""
    panes = {f"lamp {mode}": ([lamp], {**BASE_ENV, **env}) for mode, env in LAMP_MODES.items()}
    panes.update({label: (argv, BASE_ENV) for label, argv in PEERS.items()})
    tmux = PrivateTmux()
    try:
        pids = {}
        for index, (label, (argv, env)) in enumerate(panes.items()):
            pids[label] = tmux.open_pane(f"p{index}", argv, env)
        names = {label: f"p{index}" for index, label in enumerate(panes)}
        time.sleep(WARM_UP_SECONDS)
        for label, pid in pids.items():
            expected = os.path.basename(os.path.realpath(shutil.which(panes[label][0][0])))
            if tmux.pane_dead(names[label]) or program_of(pid) != expected:
                raise SystemExit(f"{label}: not running in its pane after {WARM_UP_SECONDS} s")
        first = {label: sample(pid) for label, pid in pids.items()}
        time.sleep(seconds)
        last, peak = {}, {}
        for label, pid in pids.items():
            if tmux.pane_dead(names[label]):
                raise SystemExit(f"{label}: ended before the window did")
            last[label] = sample(pid)
            peak[label] = int(status_fields(pid)["VmHWM"][0])
    finally:
        tmux.close()

    figures = {}
    for label in panes:
        (t0, cpu0, voluntary0, involuntary0), (t1, cpu1, voluntary1, involuntary1) = \
            first[label], last[label]
        window = t1 - t0
        figures[label] = {
            "window_s": window,
            "cpu_percent": 100 * (cpu1 - cpu0) / window,
            "wakeups_per_s": (voluntary1 - voluntary0) / window,
            "involuntary_per_s": (involuntary1 - involuntary0) / window,
            "peak_rss_kb": peak[label],
        }
    reference = figures[REFERENCE]
    for mode in LAMP_MODES:
        ours = figures[f"lamp {mode}"]
        ours["cpu_ratio"] = ours["cpu_percent"] / reference["cpu_percent"] \
            if reference["cpu_percent"] else None
        ours["rss_ratio"] = ours["peak_rss_kb"] / reference["peak_rss_kb"]
    return figures


def print_table(figures, seconds):
    head = ("program", "CPU % of a core", "wakeups/s", "involuntary/s", "peak RSS kB",
            f"CPU / {REFERENCE}", f"RSS / {REFERENCE}")
    lines = [head]
    for label, f in figures.items():
        ratio = lambda key: f"{f[key]:.2f}x" if f.get(key) is not None else ""
        lines.append((label, f"{f['cpu_percent']:.3f}", f"{f['wakeups_per_s']:.2f}",
                      f"{f['involuntary_per_s']:.2f}", f"{f['peak_rss_kb']}",
                      ratio("cpu_ratio"), ratio("rss_ratio")))
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    print(f"side by side for {seconds:g} s, each in an {COLUMNS}x{ROWS} tmux pane, no keys typed")
    for i, line in enumerate(lines):
        print("  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * width for width in widths))
    print(f"goals: CPU at most 0.5x {REFERENCE}, peak RSS at most 0.85x {REFERENCE}, "
          "at most 0.34 wakeups/s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lamp", help="path to the lamp binary")
    parser.add_argument("--seconds", type=float, default=30.0,
                        help="length of the measured window (default 30)")
    parser.add_argument("--json", action="store_true", help="print JSON, for tools/bench.sh")
    args = parser.parse_args()
    missing = [name for name in ["tmux"] + [argv[0] for argv in PEERS.values()]
               if not shutil.which(name)]
    if missing:
        raise SystemExit(f"not installed: {', '.join(missing)} (tools/install-deps.sh)")
    lamp = os.path.realpath(args.lamp)
    figures = measure(lamp, args.seconds)
    if args.json:
        json.dump({"lamp": lamp, "seconds": args.seconds, "columns": COLUMNS, "rows": ROWS,
                   "reference": REFERENCE, "programs": figures}, sys.stdout, indent=1)
        print()
    else:
        print_table(figures, args.seconds)


if __name__ == "__main__":
    main()
