#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds.
# A target that finds a failing input fails the run; the input is kept in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLAMP_FUZZ=ON -DLAMP_TESTS=OFF \
    -DLAMP_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz
for target in build-fuzz/tests/fuzz/*_fuzz; do
    name=$(basename "$target")
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    echo "fuzzing $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=build-fuzz/ \
        "$corpus" 2>build-fuzz/"$name".log || { tail -40 build-fuzz/"$name".log; exit 1; }
    grep -E '^stat::number_of_executed_units' build-fuzz/"$name".log || true
done
