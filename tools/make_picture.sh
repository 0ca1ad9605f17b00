#!/bin/bash
# Makes docs/banner.png: the first placement of the banner as a real terminal shows it.
# lamp runs in an 80x25 tmux pane with 24-bit colour; the pane is captured with its
# colours once the banner is up, and tools/render_screen.py paints that to a PNG.
#
# Usage: tools/make_picture.sh [path/to/lamp] [out.png]
# Without a binary it builds one in build-picture/. Installs what it needs that is missing
# (tools/install-deps.sh picture).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lamp=${1:-}
out=${2:-$repo/docs/banner.png}
"$repo/tools/install-deps.sh" picture

if [ -z "$lamp" ]; then
    cmake -S "$repo" -B "$repo/build-picture" -G Ninja -DLAMP_TESTS=OFF -DLAMP_BENCHMARKS=OFF >/dev/null
    cmake --build "$repo/build-picture" --target lamp >/dev/null
    lamp=$repo/build-picture/lamp
fi
lamp=$(readlink -f "$lamp")

work=$(mktemp -d)
# A server of our own, on its own socket and without anyone's tmux.conf.
socket=lamp-picture-$$
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
    tmux_ kill-server 2>/dev/null || true
    # tmux leaves its socket file behind.
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
    rm -rf "$work"
}
trap cleanup EXIT

tmux_ new-session -d -x 80 -y 25 -e COLORTERM=truecolor -e LANG=C.UTF-8 "$lamp"
# A placement stays 3 s: wait for the banner to appear, then let the frame settle.
for _ in $(seq 50); do
    if tmux_ capture-pane -p | grep -q 'Lamplight Commons'; then break; fi
    sleep 0.05
done
sleep 0.3
tmux_ capture-pane -p -e -N >"$work/screen"
tmux_ send-keys ' '

if ! grep -q 'Lamplight Commons' "$work/screen"; then
    echo "make_picture: the banner did not show within 2.5 s" >&2
    exit 1
fi
/usr/bin/python3 "$repo/tools/render_screen.py" "$work/screen" "$out" 80 25
echo "wrote $out"
