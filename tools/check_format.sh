#!/usr/bin/env bash
# Fails, listing them, when any tracked C++ source is not formatted the way .clang-format
# says. `clang-format-14 -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format-14 >/dev/null || {
    echo "clang-format-14 is not installed (tools/install-deps.sh installs it)" >&2
    exit 2
}
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc')
if [ ${#sources[@]} -eq 0 ]; then
    echo "no tracked C++ sources found: is this a git checkout?" >&2
    exit 2
fi
unformatted=()
for source in "${sources[@]}"; do
    clang-format-14 --dry-run -Werror "$source" >/dev/null 2>&1 || unformatted+=("$source")
done
if [ ${#unformatted[@]} -ne 0 ]; then
    echo "${#unformatted[@]} of ${#sources[@]} C++ sources differ from .clang-format:"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
echo "all ${#sources[@]} C++ sources match .clang-format"
