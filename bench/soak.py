#!/usr/bin/env python3
"""A long run of lamp in a terminal, with things happening to it along the way.

lamp runs on a pseudo-terminal of 80x25 as the foreground job of a session, the way a
shell runs it, for a set time (10 minutes by default). Along the way, at random:
keys that do not end it (letters, Ctrl+C, Enter, arrows, F1, a UTF-8 letter), each sent
well inside a placement so that it is never the one read by a placement's last poll;
resizes (TIOCSWINSZ, which sends SIGWINCH), to larger sizes or briefly smaller; and a
stop and continue (SIGTSTP, then SIGCONT after a moment). At the end Space ends it.

What it reports:
  memory   RSS at the start and at the end (VmRSS), peak RSS (VmHWM)
  CPU      share of one core over the first and the last minute (schedstat)
  wakeups  context switches per second over the same windows
  sequence placements identified on the emulated screen, checked against the fixed
           sequence from the generator, and the clear sequences counted
  modes    the terminal's modes while stopped and after the end, against those before

Goals: RSS flat, CPU flat and under 0.1 %, the sequence unbroken, the run still going
at the end, Space ending it with status 0 and the terminal's modes as before. The exit
status is 0 when every goal is met. Not part of the test suite: it takes minutes.

    python3 bench/soak.py build-run/lamp              # 10 minutes
    python3 bench/soak.py build-run/lamp --minutes 1 --seed 7
"""
import argparse
import os
import random
import select
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests", "e2e", "lib"))
from pty_harness import PtyRun  # noqa: E402
from screen import NAME, NUMBER, SLOGAN, Terminal  # noqa: E402

PLACEMENT_SECONDS = 3.0
CLEAR = b"\x1b[2J"
RSS_GROWTH_LIMIT_KB = 16
CPU_GOAL_PERCENT = 0.1

# Keys that must not end it: no blank, no lone Esc.
KEYS = [b"a", b"Z", b"7", b"\x03", b"\r", b"\x1b[A", b"\x1b[D", b"\x1bOP", b"\x1b[15~",
        "é".encode(), b"\x1a", b"\x13", b"\x11"]
# Larger sizes keep the whole 80x25 model visible; a smaller one is held only briefly,
# inside a placement, so that every placement is seen whole at some time.
LARGER_SIZES = [(80, 25), (81, 26), (100, 30), (132, 43), (120, 50)]
SMALLER_SIZES = [(60, 20), (40, 10), (1, 1)]

FIRST_PLACEMENTS = [(15, 27, 8), (6, 16, 11), (1, 39, 11), (15, 3, 6), (18, 40, 5),
                    (20, 44, 1), (19, 19, 7), (16, 3, 8), (10, 15, 9), (13, 14, 4)]


def placements(count):
    """The fixed sequence of (row, column, colour) from the generator."""
    seed = 327680
    result = []
    for _ in range(count):
        values = []
        for span in (20, 50, 13):
            seed = (seed * 16598013 + 12820163) % (1 << 24)
            values.append(seed * span // (1 << 24) + 1)
        result.append(tuple(values))
    return result


def sample(job):
    """(monotonic s, CPU s from schedstat, context switches, VmRSS kB, VmHWM kB)."""
    when, _, cpu, switches, rss, peak = job.proc_sample()
    return when, cpu, switches, rss, peak


class Soak:
    def __init__(self, args):
        self.args = args
        self.random = random.Random(args.seed)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "TERM": args.term}
        if args.colorterm:
            env["COLORTERM"] = args.colorterm
        self.size = (80, 25)
        self.screen = Terminal(*self.size)
        self.job = PtyRun([os.path.realpath(args.lamp)], *self.size, env=env, base_env={}, keep_terminal=False)
        self.started = time.monotonic()
        self.seen = []  # (time, (row, column, colour))
        self.stopped_for = 0.0  # seconds stopped since the last placement began
        self.events = {"keys": 0, "resizes": 0, "stops": 0}
        self.problems = []
        self.samples = []

    def read(self, seconds):
        """Reads the terminal for that long, following the banner on the screen."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.job.master], [], [], min(left, 0.05))
            if not ready:
                continue
            data = self.job.read_ready()
            if not data:
                return
            self.screen.feed(data)
            shown = self.screen.banner()
            if shown and (not self.seen or self.seen[-1][1] != shown):
                self.seen.append((time.monotonic(), shown))
                self.stopped_for = 0.0

    def into_placement(self):
        """Seconds the current placement has been running (stops not counted)."""
        if not self.seen:
            return 0.0
        return time.monotonic() - self.seen[-1][0] - self.stopped_for

    def wait_inside_placement(self, earliest=0.4, latest=2.2):
        """Waits until the current placement has run `earliest` s; False when already
        past `latest` (then the next placement is awaited instead)."""
        while self.into_placement() > latest or not self.seen:
            self.read(0.05)
            if self.job.state() == "gone":
                return False
        while self.into_placement() < earliest:
            self.read(0.02)
        return self.into_placement() <= latest

    def send_key(self):
        if self.wait_inside_placement():
            os.write(self.job.master, self.random.choice(KEYS))
            self.events["keys"] += 1

    def resize(self):
        if self.random.random() < 0.3 and self.wait_inside_placement(0.3, 1.5):
            # Briefly smaller, then back, all within this placement.
            self.set_size(*self.random.choice(SMALLER_SIZES))
            self.read(self.random.uniform(0.1, 0.6))
            self.set_size(*self.random.choice(LARGER_SIZES))
        else:
            self.set_size(*self.random.choice(LARGER_SIZES))

    def set_size(self, columns, lines):
        self.size = (columns, lines)
        self.screen.resize(columns, lines)
        self.job.resize(columns, lines)
        self.events["resizes"] += 1

    def stop_and_continue(self):
        os.kill(self.job.pid, signal.SIGTSTP)
        stopped_at = time.monotonic()
        deadline = stopped_at + 2
        while self.job.state() != "T" and time.monotonic() < deadline:
            self.read(0.01)
        if self.job.state() != "T":
            self.problems.append(f"SIGTSTP at {stopped_at - self.started:.0f} s did not stop it")
            return
        if self.job.modes() != self.job.modes_before:
            self.problems.append(f"stopped at {stopped_at - self.started:.0f} s: the terminal's modes not put back")
        self.read(self.random.uniform(0.3, 2.0))
        os.kill(self.job.pid, signal.SIGCONT)
        self.stopped_for += time.monotonic() - stopped_at
        self.events["stops"] += 1
        self.read(0.2)
        if self.job.modes() == self.job.modes_before:
            self.problems.append(f"continued at {time.monotonic() - self.started:.0f} s: raw mode not entered again")

    def run(self):
        duration = self.args.minutes * 60
        self.read(1.0)
        self.samples.append(sample(self.job))
        next_sample = time.monotonic() + 10
        while time.monotonic() - self.started < duration:
            if self.job.state() == "gone":
                self.problems.append(f"lamp ended after {time.monotonic() - self.started:.0f} s")
                break
            self.read(self.random.uniform(1.0, 6.0))
            if time.monotonic() >= next_sample:
                self.samples.append(sample(self.job))
                next_sample += 10
            if time.monotonic() - self.started >= duration - 2:
                continue
            action = self.random.choices(["key", "resize", "stop"], weights=[6, 3, 1])[0]
            if action == "key":
                self.send_key()
            elif action == "resize":
                self.resize()
            else:
                self.stop_and_continue()
        # Back to 80x25, then the last samples while it still runs.
        if self.job.state() != "gone":
            self.set_size(80, 25)
            self.read(1.0)
            self.samples.append(sample(self.job))
            self.wait_inside_placement()
            os.write(self.job.master, b" ")
        status = self.job.status if self.job.wait_end(5, read=False) else None
        if status is None:
            self.problems.append("Space did not end it within 5 s (killed)")
        self.read(0.3)
        self.modes_after = self.job.modes()
        return status

    def window(self, first):
        """(CPU %, wakeups/s, seconds) over the first or the last minute of samples."""
        span = min(60.0, (self.samples[-1][0] - self.samples[0][0]) / 2)
        if first:
            a = self.samples[0]
            b = next((s for s in self.samples if s[0] - a[0] >= span), self.samples[-1])
        else:
            b = self.samples[-1]
            a = next((s for s in reversed(self.samples) if b[0] - s[0] >= span), self.samples[0])
        seconds = b[0] - a[0]
        return 100 * (b[1] - a[1]) / seconds, (b[2] - a[2]) / seconds, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lamp", help="path to the lamp binary")
    parser.add_argument("--minutes", type=float, default=10.0, help="how long (default 10)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the random actions")
    parser.add_argument("--term", default="xterm-256color", help="TERM for lamp")
    parser.add_argument("--colorterm", default="", help="COLORTERM for lamp (e.g. truecolor)")
    args = parser.parse_args()

    soak = Soak(args)
    status = soak.run()
    elapsed = time.monotonic() - soak.started

    expected = placements(len(soak.seen) + 1)
    assert all(a != b for a, b in zip(expected, expected[1:])), "two equal placements in a row"
    assert expected[:10] == FIRST_PLACEMENTS, "the generator does not give the first ten placements"
    shown = [placement for _, placement in soak.seen]
    broken = next((i for i, (got, want) in enumerate(zip(shown, expected)) if got != want), None)
    lengths = [b[0] - a[0] for a, b in zip(soak.seen, soak.seen[1:])]
    lengths.sort()
    median_length = lengths[len(lengths) // 2] if lengths else float("nan")

    first_cpu, first_wakeups, first_seconds = soak.window(True)
    last_cpu, last_wakeups, last_seconds = soak.window(False)
    rss_start, rss_end = soak.samples[0][3], soak.samples[-1][3]
    peak = max(s[4] for s in soak.samples)

    goals = [
        ("RSS flat", rss_end - rss_start <= RSS_GROWTH_LIMIT_KB,
         f"{rss_start} kB at the start, {rss_end} kB at the end, peak {peak} kB"),
        ("CPU under 0.1 % at the start", first_cpu < CPU_GOAL_PERCENT,
         f"{first_cpu:.4f} % over the first {first_seconds:.0f} s, {first_wakeups:.1f} wakeups/s"),
        ("CPU under 0.1 % at the end", last_cpu < CPU_GOAL_PERCENT,
         f"{last_cpu:.4f} % over the last {last_seconds:.0f} s, {last_wakeups:.1f} wakeups/s"),
        ("sequence unbroken", broken is None and len(shown) > 0,
         f"{len(shown)} placements, {'all as generated' if broken is None else f'placement {broken + 1} is {shown[broken]}, expected {expected[broken]}'}"
         f"; {soak.screen.clears} clear sequences; median placement {median_length:.3f} s"),
        ("ran to the end", not any("ended after" in p for p in soak.problems),
         f"{elapsed / 60:.1f} min; {soak.events['keys']} keys, {soak.events['resizes']} resizes, "
         f"{soak.events['stops']} stops"),
        ("Space ends it", status == 0, f"exit status {status}"),
        ("terminal modes kept", soak.modes_after == soak.job.modes_before and not
         any("modes" in p or "raw mode" in p for p in soak.problems),
         "after the end and during every stop" if soak.modes_after == soak.job.modes_before else "changed after the end"),
    ]
    print(f"lamp: {os.path.realpath(args.lamp)}; pty 80x25; TERM={args.term}; seed {args.seed}")
    width = max(len(name) for name, _, _ in goals)
    for name, ok, detail in goals:
        print(f"{'ok  ' if ok else 'FAIL'}  {name.ljust(width)}  {detail}")
    for problem in soak.problems:
        print(f"      {problem}")
    return 0 if all(ok for _, ok, _ in goals) else 1


if __name__ == "__main__":
    sys.exit(main())
