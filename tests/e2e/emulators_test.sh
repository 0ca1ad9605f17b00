# The real binary in real terminal emulators on virtual X servers: xterm, rxvt-unicode,
# st, GNU screen inside xterm, tmux inside xterm, a VTE terminal (sakura), kitty, alacritty
# and konsole, in each colour mode they offer, on a dark and on a white default background.
# Screenshots of the window checked pixel for pixel (lib/emulators.py): the banner's
# colours, every other cell black. One line per terminal, mode and background. The cases
# run side by side, each on an X server of its own, 8 for each processor; the whole run
# takes well under a minute.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
python3 "$here/lib/emulators.py" "$lamp"
E2E_FAILURES=$?
finish
