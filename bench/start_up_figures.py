#!/usr/bin/env python3
"""Start-up of lamp from exec to exit, `lamp </dev/null >/dev/null` (the end of input ends
it at its first poll), beside a C program that only returns (bench/return_only.c), which
is what exec, the dynamic loader and the C library's start cost any program.

Each run is timed from just before posix_spawn (a vfork, so the parent's size does not
count) until waitpid returns. The two programs take turns, run for run, so that whatever
else the machine does falls on both alike; a few runs of each before the count warm the
page cache. The median of each, and their ratio.

    python3 bench/start_up_figures.py build-run/lamp build/bench/return_only
    python3 bench/start_up_figures.py build-run/lamp build/bench/return_only --runs 50 --json
"""
import argparse
import json
import os
import statistics
import sys
import time

WARM_UP_RUNS = 20
ENV = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
NULL_IN_AND_OUT = [(os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]


def exec_to_exit_ms(program):
    started = time.perf_counter_ns()
    pid = os.posix_spawn(program, [program], ENV, file_actions=NULL_IN_AND_OUT)
    _, status = os.waitpid(pid, 0)
    ended = time.perf_counter_ns()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{program}: exit status {os.waitstatus_to_exitcode(status)}")
    return (ended - started) / 1e6


def measure(programs, runs):
    """{program: [milliseconds, one per run]}, the programs taking turns."""
    times = {program: [] for program in programs}
    for run in range(WARM_UP_RUNS + runs):
        for program in programs:
            took = exec_to_exit_ms(program)
            if run >= WARM_UP_RUNS:
                times[program].append(took)
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lamp", help="path to the lamp binary")
    parser.add_argument("return_only", help="path to the C program that only returns")
    parser.add_argument("--runs", type=int, default=500, help="runs of each (default 500)")
    parser.add_argument("--json", action="store_true", help="print JSON, for tools/bench.sh")
    args = parser.parse_args()
    lamp, reference = os.path.realpath(args.lamp), os.path.realpath(args.return_only)
    times = measure([lamp, reference], args.runs)
    figures = {"runs": args.runs,
               "lamp_ms": statistics.median(times[lamp]),
               "return_only_ms": statistics.median(times[reference])}
    figures["ratio"] = figures["lamp_ms"] / figures["return_only_ms"]
    for name, program in (("lamp", lamp), ("return_only", reference)):
        figures[f"{name}_range_ms"] = [min(times[program]), max(times[program])]
    if args.json:
        json.dump(figures, sys.stdout, indent=1)
        print()
    else:
        print(f"exec to exit on empty redirected input, median of {args.runs} runs each, "
              "taking turns")
        print(f"  lamp                          {figures['lamp_ms']:.3f} ms")
        print(f"  a C program that only returns {figures['return_only_ms']:.3f} ms")
        print(f"  ratio                         {figures['ratio']:.2f}x (goal at most 1.5x)")


if __name__ == "__main__":
    main()
