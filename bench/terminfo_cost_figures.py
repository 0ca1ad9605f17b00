#!/usr/bin/env python3
"""Start-up cost and peak resident memory of one or more lamp binaries, side by side in
one run, beside /bin/true (a C program that only returns).

  exec to exit  posix_spawn to waitpid with standard input empty (/dev/null): the program
                ends at its first poll. Once with standard output redirected to
                /dev/null (nothing presented, the terminal database not read) and once on
                an 80x25 pseudo-terminal of the shared harness with TERM=xterm-256color (the database read, the
                banner drawn once). The binaries take turns run by run, so that the
                machine's noise falls on all alike.
  peak RSS      VmHWM of lamp on a pseudo-terminal once the banner shows (the database
                read by then), from bench/process_figures.py's harness

    python3 bench/terminfo_cost_figures.py build-run/lamp [other/lamp ...] [--runs 500]
"""
import argparse
import os
import select
import statistics
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "lib"))
from process_figures import start_up_and_rss  # noqa: E402
from pty_harness import open_terminal  # noqa: E402
from terminal_figures import MODES  # noqa: E402

TRUE = "/bin/true"


def drain(master):
    while select.select([master], [], [], 0)[0]:
        try:
            if not os.read(master, 65536):
                return
        except OSError:
            return


def exec_to_exit_ms(programs, runs, on_terminal):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "TERM": "xterm-256color"}
    null_in = os.open("/dev/null", os.O_RDONLY)
    if on_terminal:
        master, out = open_terminal(80, 25)
    else:
        master, out = None, os.open("/dev/null", os.O_WRONLY)
    actions = [(os.POSIX_SPAWN_DUP2, null_in, 0), (os.POSIX_SPAWN_DUP2, out, 1)]
    times = {program: [] for program in programs}
    for _ in range(runs):
        for program in programs:
            started = time.perf_counter()
            pid = os.posix_spawn(program, [program], env, file_actions=actions)
            os.waitpid(pid, 0)
            times[program].append(1000 * (time.perf_counter() - started))
            if master is not None:
                drain(master)
    for fd in (null_in, out, master):
        if fd is not None:
            os.close(fd)
    return {program: statistics.median(values) for program, values in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lamps", nargs="+", help="paths to lamp binaries")
    parser.add_argument("--runs", type=int, default=500, help="exec-to-exit runs (default 500)")
    parser.add_argument("--rss-runs", type=int, default=10, help="peak RSS runs (default 10)")
    args = parser.parse_args()
    lamps = [os.path.realpath(lamp) for lamp in args.lamps]
    programs = lamps + [TRUE]

    redirected = exec_to_exit_ms(programs, args.runs, on_terminal=False)
    terminal = exec_to_exit_ms(programs, args.runs, on_terminal=True)
    print(f"exec to exit, median of {args.runs} runs, ms (ratio to {TRUE})")
    print(f"{'program':50} {'output /dev/null':>22} {'output on a pty':>22}")
    for program in programs:
        print(f"{program:50} {redirected[program]:10.3f} ({redirected[program] / redirected[TRUE]:4.2f}x)"
              f"     {terminal[program]:10.3f} ({terminal[program] / terminal[TRUE]:4.2f}x)")
    print(f"peak RSS on a pty (TERM=xterm-256color), median of {args.rss_runs} runs, kB")
    for lamp in lamps:
        _, peaks = start_up_and_rss(lamp, MODES["256"], args.rss_runs, wait_for_banner=True)
        print(f"{lamp:50} {statistics.median(peaks):10.0f}")


if __name__ == "__main__":
    main()
