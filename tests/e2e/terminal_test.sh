# The real binary on a terminal: a tmux pane of 80x25 with a plain bash. The first
# placement's texts, places and colours in each colour mode, the ends by Space, Esc and
# SIGTERM with the terminal put back, keys that must not end it, the pace of a
# placement, keys typed after the ending one reaching the shell, and the keyboard with
# output to a file.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
work=$(mktemp -d)
source "$here/lib/tmux.sh"

source "$here/lib/pane_checks.sh"

pane_start 80 25

echo "# 256 colours (TERM=xterm-256color); Space ends it"
pane_run_lamp
check_banner_shown 15 27 8 256
pane_keys -l ' '
check_end "Space" 0 18 15 27

echo "# 16 colours (TERM=xterm); keys that do not end it; the second placement; Esc"
pane_run_lamp TERM=xterm
if check_banner_shown 15 27 8 16; then
    first_shown=$banner_seen
    pane_keys C-c
    pane_keys a
    pane_keys F1
    pane_keys Up
    if wait_until 8 pane_text_at 6 16 "Lamplight Commons"; then
        interval=$((($(now_us) - first_shown) / 1000))
        check "the second placement ${interval} ms after the first (2000-6000 ms)" \
            test "$interval" -ge 2000 -a "$interval" -le 6000
        check "Ctrl+C, a letter, F1 and Up did not end it" test ! -e "$(run_file status)"
        check_banner_shown 6 16 11 16
    else
        fail "the second placement (6, 16) did not show within 8 s of the first"
        check "Ctrl+C, a letter, F1 and Up did not end it" test ! -e "$(run_file status)"
    fi
fi
pane_keys Escape
check_end "Esc" 0 9 6 16

echo "# 24-bit colour (COLORTERM=truecolor); keys after the Space reach the shell"
pane_run_lamp COLORTERM=truecolor
check_banner_shown 15 27 8 rgb
pane_keys -l ' echo hello' \; send-keys -t "$E2E_TMUX_SESSION" Enter
if wait_until 5 run_ended; then
    expect_eq "typed ahead: exit status" 0 "$(run_status)"
    check "typed ahead: stty -g the same after as before" cmp -s "$(run_file before)" "$(run_file after)"
    wait_until 3 pane_row_is 19 hello
    expect_eq "typed ahead: the shell read the rest of the line" '$ echo hello' "$(pane_row 18)"
    expect_eq "typed ahead: the shell ran it" hello "$(pane_row 19)"
else
    fail "' echo hello' did not end the program within 5 s"
    force_end
fi

echo "# keyboard on the terminal, output to a file"
pane_run_lamp ">'$work/out'"
sleep 0.5  # redirected output is written in large pieces: nothing to poll for meanwhile
check "nothing drawn on the terminal (the command line still shows)" pane_contains "$work/out"
pane_keys -l ' '
if wait_until 5 run_ended; then
    expect_eq "output to a file: exit status" 0 "$(run_status)"
    check "output to a file: stty -g the same after as before" cmp -s "$(run_file before)" "$(run_file after)"
    count=$(($(stat -c %s "$work/out") / $(banner_text redirected | wc -c)))
    whole_banners() { ((count >= 1 && count < 1000)) && banner_text redirected "$count" | cmp -s - "$work/out"; }
    check "output to a file: $count whole banners (1 to 999), nothing else" whole_banners
else
    fail "output to a file: Space did not end the program within 5 s"
    force_end
fi

echo "# SIGTERM"
pane_run_lamp
check_banner_shown 15 27 8 256
pid=$(lamp_pid)
if [[ -n "$pid" ]]; then
    kill -TERM "$pid"
    check_end "SIGTERM" 143 18 15 27
else
    fail "no lamp process under the pane's shell"
fi

finish
