#!/usr/bin/env bash
# Builds an optimised lamp with its benchmarks in build-bench-all (or reuses that build)
# and runs every benchmark of the project, then prints one Markdown table: the redraw
# beside ncurses, bytes per placement beside ncurses in each colour mode, and the
# whole-process figures on a pty (CPU share, wakeups, pace, key latency, start-up, peak
# RSS), lamp beside tty-clock -s and cmatrix -s in tmux panes, and exec to exit beside a
# C program that only returns (bench/report.py makes the table, in the README's rows and
# columns). Every figure is a median of several runs, or of one window beside the peers;
# every ratio comes from one run. Each goal is marked met or missed, and the status is 1
# when any was missed. Takes about three minutes once built, and says how long it took.
# LAMP_BENCH_QUICK=1 runs each part briefly, to try it out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench-all
results=$(mktemp -d)
revision=$(git describe --always --dirty 2>/dev/null || echo unknown)
trap 'rm -rf "$results"' EXIT
tools/install-deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAMP_TESTS=OFF -DLAMP_BENCHMARKS=ON >/dev/null
cmake --build "$build" >/dev/null

if [[ -n "${LAMP_BENCH_QUICK:-}" ]]; then
    redraw_options=(--benchmark_repetitions=3 --benchmark_min_time=0.05)
    process_options=(--repeats 1 --placements 2 --key-runs 3 --runs 5)
    peer_options=(--seconds 5)
    start_up_options=(--runs 50)
else
    redraw_options=()
    process_options=(--repeats 3 --placements 10 --key-runs 10 --runs 20)
    peer_options=(--seconds 30)
    start_up_options=(--runs 500)
fi

echo "redraw (Google Benchmark)..." >&2
"$build/bench/redraw_bench" "${redraw_options[@]}" --benchmark_out="$results/redraw.json" \
    --benchmark_out_format=json >"$results/redraw.txt"
echo "bytes per placement..." >&2
"$build/bench/frame_bytes_bench" >"$results/frame_bytes.txt"
echo "whole-process figures on a pty..." >&2
python3 bench/process_figures.py "$build/lamp" "${process_options[@]}" >"$results/process.json"
echo "beside tty-clock -s and cmatrix -s in tmux..." >&2
python3 bench/peer_figures.py "$build/lamp" "${peer_options[@]}" --json >"$results/peers.json"
echo "exec to exit beside a C program that only returns..." >&2
python3 bench/start_up_figures.py "$build/lamp" "$build/bench/return_only" "${start_up_options[@]}" \
    --json >"$results/start_up.json"

status=0
python3 bench/report.py "$results" "$revision" || status=$?
echo "took $SECONDS s" >&2
exit "$status"
