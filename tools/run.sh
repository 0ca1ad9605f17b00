#!/usr/bin/env bash
# Builds lamp alone, optimised, without its tests or benchmarks, in a build tree of its
# own (build-run), and runs it in this terminal. Installs only what the build needs, and
# man-db, so that `man -l docs/lamp.1` shows the manual from the tree.
# LAMP_RUN_TREE names another build tree; LAMP_RUN_BUILD_ONLY=1 stops after the build
# (the end-to-end tests build this way).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build
tree=${LAMP_RUN_TREE:-build-run}
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLAMP_TESTS=OFF \
    -DLAMP_BENCHMARKS=OFF >/dev/null
cmake --build "$tree" --target lamp
[ "${LAMP_RUN_BUILD_ONLY:-}" = 1 ] && exit 0
exec "$tree/lamp"
