#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz) and runs each for the given number of
# seconds (60 by default), through the fuzz stage's CMake workflow, as tools/test.sh does.
# A target that finds a failing input fails the run; the input is kept in
# build-fuzz/fuzz/TARGET/ and named in the output.
set -euo pipefail
cd "$(dirname "$0")/.."
LAMP_FUZZ_SECONDS=${1:-${LAMP_FUZZ_SECONDS:-60}} exec cmake --workflow --preset fuzz
