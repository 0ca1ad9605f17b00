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

    python3 bench/soak.py build/lamp              # 10 minutes
    python3 bench/soak.py build/lamp --minutes 1 --seed 7
"""
import argparse
import codecs
import fcntl
import os
import random
import re
import select
import signal
import struct
import sys
import termios
import time

PLACEMENT_SECONDS = 3.0
NAME = "Lamplight Commons"
SLOGAN = "Norvale's #1 Christian BBS"
NUMBER = "(555)555-0187"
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

# The colours the program sends, mapped back to PC colour numbers.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
PC_256 = [16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231]
PC_RGB = [(0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
          (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
          (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
          (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]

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


class Screen:
    """Just enough of a terminal for lamp's output: cursor moves, erase, insert, the
    foreground colour, printing with a pending wrap. Cells hold (character, colour)."""

    SEQUENCE = re.compile(rb"\x1b\[([?0-9;]*)([@A-Za-z])")

    def __init__(self, columns, lines):
        self.columns, self.lines = columns, lines
        self.cells = [[(" ", None)] * columns for _ in range(lines)]
        self.row = self.column = 1
        self.wrap_pending = False
        self.foreground = None
        self.clears = 0
        self.pending = b""
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")

    def resize(self, columns, lines):
        rows = [line[:columns] + [(" ", None)] * max(0, columns - len(line)) for line in self.cells[:lines]]
        rows += [[(" ", None)] * columns for _ in range(lines - len(rows))]
        self.cells, self.columns, self.lines = rows, columns, lines
        self.row, self.column = min(self.row, lines), min(self.column, columns)

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        at = 0
        while at < len(data):
            escape = data.find(b"\x1b", at)
            text_end = len(data) if escape == -1 else escape
            self.print_text(self.decoder.decode(data[at:text_end]))
            if escape == -1:
                return
            match = self.SEQUENCE.match(data, escape)
            if match is None:
                if len(data) - escape < 16:  # a sequence cut by the read: wait for the rest
                    self.pending = data[escape:]
                    return
                at = escape + 1
                continue
            self.control(match.group(1).decode(), match.group(2).decode())
            at = match.end()

    def print_text(self, text):
        for character in text:
            if character == "\r":
                self.column, self.wrap_pending = 1, False
            elif character == "\n":
                self.row = min(self.row + 1, self.lines)
            elif character >= " ":
                if self.wrap_pending:
                    self.column, self.wrap_pending = 1, False
                    self.row = min(self.row + 1, self.lines)
                self.cells[self.row - 1][self.column - 1] = (character, self.foreground)
                if self.column == self.columns:
                    self.wrap_pending = True
                else:
                    self.column += 1

    def control(self, parameters, final):
        if parameters.startswith("?"):
            return
        numbers = [int(p) if p else 0 for p in parameters.split(";")] if parameters else []
        first = numbers[0] if numbers and numbers[0] else 1
        self.wrap_pending = False
        if final == "H":
            self.row = min(max(numbers[0] if numbers and numbers[0] else 1, 1), self.lines)
            self.column = min(max(numbers[1] if len(numbers) > 1 and numbers[1] else 1, 1), self.columns)
        elif final == "A":
            self.row = max(self.row - first, 1)
        elif final == "B":
            self.row = min(self.row + first, self.lines)
        elif final == "C":
            self.column = min(self.column + first, self.columns)
        elif final == "D":
            self.column = max(self.column - first, 1)
        elif final == "G":
            self.column = min(first, self.columns)
        elif final == "d":
            self.row = min(first, self.lines)
        elif final == "J" and numbers[:1] == [2]:
            self.cells = [[(" ", None)] * self.columns for _ in range(self.lines)]
            self.clears += 1
        elif final == "@":
            line = self.cells[self.row - 1]
            at = self.column - 1
            line[at:] = ([(" ", self.foreground)] * first + line[at:])[:self.columns - at]
        elif final == "m":
            self.select_graphic_rendition(numbers or [0])

    def select_graphic_rendition(self, numbers):
        i = 0
        while i < len(numbers):
            p = numbers[i]
            i += 1
            if p == 0 or p == 39:
                self.foreground = None
            elif 30 <= p <= 37:
                self.foreground = ANSI_TO_PC[p - 30]
            elif 90 <= p <= 97:
                self.foreground = ANSI_TO_PC[p - 90] + 8
            elif p in (38, 48) and i < len(numbers):
                if numbers[i] == 5 and i + 1 < len(numbers):
                    if p == 38:
                        n = numbers[i + 1]
                        self.foreground = PC_256.index(n) if n in PC_256 else None
                    i += 2
                elif numbers[i] == 2 and i + 3 < len(numbers):
                    if p == 38:
                        rgb = tuple(numbers[i + 1:i + 4])
                        self.foreground = PC_RGB.index(rgb) if rgb in PC_RGB else None
                    i += 4

    def text_at(self, row, column, length):
        if row > self.lines:
            return ""
        return "".join(ch for ch, _ in self.cells[row - 1][column - 1:column - 1 + length])

    def banner(self):
        """(row, column, colour) of the whole banner on the screen, or None."""
        for r in range(1, self.lines - 1):
            line = "".join(ch for ch, _ in self.cells[r - 1])
            c = line.find(NAME)
            if c < 0:
                continue
            if (self.text_at(r + 1, c + 1, len(SLOGAN)) == SLOGAN and
                    self.text_at(r + 2, c + 1, len(NUMBER)) == NUMBER):
                return r, c + 1, self.cells[r - 1][c][1]
        return None


class Job:
    """lamp as the foreground job of its own session on a pty: a small session leader
    (a stand-in for the shell) forks it into a process group of its own, so that a stop
    signal really stops it, and reports its exit status through a pipe."""

    def __init__(self, lamp, env, columns, lines):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))
        self.modes_before = termios.tcgetattr(self.master)
        report_read, report_write = os.pipe()
        leader = os.fork()
        if leader == 0:
            try:
                os.close(self.master)
                os.close(report_read)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                child = os.fork()
                if child == 0:
                    os.setpgid(0, 0)
                    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                    os.tcsetpgrp(slave, os.getpid())
                    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                    for fd in (0, 1, 2):
                        os.dup2(slave, fd)
                    os.closerange(3, 256)
                    os.execve(lamp, [lamp], env)
                os.setpgid(child, child)
                os.write(report_write, f"{child}\n".encode())
                _, status = os.waitpid(child, 0)
                os.write(report_write, f"{os.waitstatus_to_exitcode(status)}\n".encode())
            finally:
                os._exit(0)
        os.close(slave)
        os.close(report_write)
        self.leader = leader
        self.reports = os.fdopen(report_read, "r")
        self.pid = int(self.reports.readline())
        self.status = None

    def resize(self, columns, lines):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))

    def modes(self):
        return termios.tcgetattr(self.master)

    def state(self):
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return "gone"

    def sample(self):
        """(monotonic s, CPU s from schedstat, context switches, VmRSS kB, VmHWM kB)."""
        with open(f"/proc/{self.pid}/schedstat") as f:
            cpu = int(f.read().split()[0]) / 1e9
        values = {}
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                values[key] = rest.split()[0] if rest.split() else ""
        switches = int(values["voluntary_ctxt_switches"]) + int(values["nonvoluntary_ctxt_switches"])
        return time.monotonic(), cpu, switches, int(values["VmRSS"]), int(values["VmHWM"])

    def wait_status(self, timeout):
        ready, _, _ = select.select([self.reports], [], [], timeout)
        if ready:
            line = self.reports.readline()
            if line:
                self.status = int(line)
                os.waitpid(self.leader, 0)
        return self.status


class Soak:
    def __init__(self, args):
        self.args = args
        self.random = random.Random(args.seed)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "TERM": args.term}
        if args.colorterm:
            env["COLORTERM"] = args.colorterm
        self.size = (80, 25)
        self.screen = Screen(*self.size)
        self.job = Job(os.path.realpath(args.lamp), env, *self.size)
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
            try:
                data = os.read(self.job.master, 65536)
            except OSError:
                return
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
        self.samples.append(self.job.sample())
        next_sample = time.monotonic() + 10
        while time.monotonic() - self.started < duration:
            if self.job.state() == "gone":
                self.problems.append(f"lamp ended after {time.monotonic() - self.started:.0f} s")
                break
            self.read(self.random.uniform(1.0, 6.0))
            if time.monotonic() >= next_sample:
                self.samples.append(self.job.sample())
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
            self.samples.append(self.job.sample())
            self.wait_inside_placement()
            os.write(self.job.master, b" ")
        status = self.job.wait_status(5)
        if status is None:
            os.kill(self.job.pid, signal.SIGKILL)
            self.problems.append("Space did not end it within 5 s")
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
