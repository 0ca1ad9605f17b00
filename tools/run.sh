#!/usr/bin/env bash
# Builds lamp and runs it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target lamp
exec build/lamp
