#!/usr/bin/env bash
# Builds everything and runs every test: unit tests and end-to-end tests of the binary.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build
ctest --test-dir build --output-on-failure
