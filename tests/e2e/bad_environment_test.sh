# The real binary where its surroundings are unkind, as the user sees it in tmux: no TERM,
# an unknown one or a dumb one, a locale that is not UTF-8, input a file with the screen a terminal, a
# terminal far too small or resized under it. Each run is bounded in time and in CPU
# time, so a hang or a spin shows as a failure; wherever a terminal is left behind its
# modes must be as they were. Closed and full streams and hang-ups: unkind_streams_test.py.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
work=$(mktemp -d)
source "$here/lib/tmux.sh"
source "$here/lib/pane_checks.sh"

# A run that shows a banner for a few seconds uses a few milliseconds of CPU; a spin
# would use about as much CPU as time went by.
CPU_LIMIT_MS=250
TICK_MS=$((1000 / $(getconf CLK_TCK)))

# CPU time (user + system) the process has used so far, in milliseconds.
cpu_ms() {
    local fields
    fields=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
    set -- $fields
    echo $(((${12} + ${13}) * TICK_MS))
}

# check_cpu_small WHAT: the running lamp has used little CPU.
check_cpu_small() {
    local pid used
    pid=$(lamp_pid)
    if [[ -z "$pid" ]]; then
        fail "$1: no lamp process under the pane's shell"
        return
    fi
    used=$(cpu_ms "$pid")
    check "$1: ${used} ms of CPU so far (at most $CPU_LIMIT_MS)" test "$used" -le "$CPU_LIMIT_MS"
}

lamp_is_running() { [[ -n "$(lamp_pid)" ]]; }
# tmux may pass a resize on to the pane's terminal a little later: a program started
# before then would take the old size.
pty_size_is() { [[ "$(stty -F "$(pane_format '#{pane_tty}')" size 2>/dev/null)" == "$1" ]]; }
# resize_pane COLUMNS ROWS: the window and the pane's terminal at that size.
resize_pane() {
    tx resize-window -t "$E2E_TMUX_SESSION" -x "$1" -y "$2"
    wait_until 5 pty_size_is "$2 $1" || fail "the pane's terminal did not take the size $1x$2"
}
nothing_beyond_column() { ! tx capture-pane -p -t "$E2E_TMUX_SESSION" | grep -qE "^.{$1}.*[^ ]"; }


# --- In tmux: what the user sees.
pane_start 80 25

echo "# TERM unset: the 16 colours; Space ends it"
pane_run_lamp "env -u TERM"
if check_banner_shown 15 27 8 16; then
    check_cpu_small "TERM unset"
    pane_keys -l ' '
    check_end "TERM unset" 0 18
else
    force_end
fi

echo "# TERM naming no entry: the same 16 colours"
pane_run_lamp TERM=no-such-terminal
if check_banner_shown 15 27 8 16; then
    pane_keys -l ' '
    check_end "TERM=no-such-terminal" 0 18
else
    force_end
fi

echo "# TERM=dumb (no cursor addressing): the banner as text, line after line; Space ends it"
banner_line_at() { pane_row "$1" | grep -qxE "Lamplight Commons|Norvale's #1 Christian BBS|\(555\)555-0187"; }
pane_run_lamp TERM=dumb
# The first redraw's text comes at once, the rest of the placement's at its end.
if wait_until 8 banner_line_at 12; then
    pane_capture_styled "$work/capture"
    # Whole lines of the banner in the terminal's own colours: no sequence placed them.
    for row in 10 11 12; do
        check "TERM=dumb: row $row is one of the banner's lines" banner_line_at "$row"
        screen_checks default-colours "$work/capture" "$row"
    done
    pane_keys -l ' '
    check_end "TERM=dumb" 0 25
else
    fail "TERM=dumb: no banner text within 8 s"
    force_end
fi

echo "# LC_ALL=C: the banner shows as in UTF-8"
pane_run_lamp LC_ALL=C
if check_banner_shown 15 27 8 256; then
    pane_keys -l ' '
    check_end "LC_ALL=C" 0 18
else
    force_end
fi

echo "# input a file, screen the terminal: shown, paced, ended by the end of the input"
head -c 600 /dev/zero | tr '\0' a >"$work/letters"
started=$(now_us)
pane_run_lamp "<'$work/letters'"
if check_banner_shown 15 27 8 256 && check_end "input a file" 0 18; then
    elapsed=$((($(now_us) - started) / 1000))
    # 600 reads at 3 ms each: 1.8 s at the least, on any machine.
    check "input a file: 600 bytes took ${elapsed} ms (at least 1500)" test "$elapsed" -ge 1500
    check "input a file: the banner kept on the screen" pane_text_at 17 27 "$BANNER_NUMBER"
fi

echo "# a 1x1 terminal, then 80x25 again: the 40-column model presented whole"
# Started at 80x25 so that the shell's command line fits, shrunk before lamp starts.
pane_run_lamp "sleep 1;"
resize_pane 1 1
check "1x1: the terminal was 1x1 before lamp started" bash -c "! pgrep -x lamp -s $(pane_format '#{pane_pid}') >/dev/null"
if wait_until 5 lamp_is_running; then
    sleep 1
    check "1x1: still running a second after the start" lamp_is_running
    check_cpu_small "1x1"
    resize_pane 80 25
    # The first placement in 40 columns: the fit rule moves the name to column 1 of the
    # next row. The second (6, 16): the slogan's end moves to column 1 of row 8.
    shown_first() { pane_text_at 16 1 "Lamplight Commons" && pane_text_at 16 27 "Norvale's #1"; }
    shown_second() { pane_text_at 6 16 "Lamplight Commons" && pane_text_at 8 1 " Christian BBS"; }
    check "1x1 to 80x25: the banner of the 40-column model repainted" \
        wait_until 3 eval 'shown_first || shown_second'
    check "1x1 to 80x25: nothing beyond the model's 40 columns" nothing_beyond_column 40
    pane_keys -l ' '
    check_end "1x1 to 80x25" 0
else
    fail "1x1: lamp did not start"
    force_end
fi

echo "# a 20x5 terminal: the 40x25 model clipped, the third placement partly visible"
resize_pane 20 5
pane_run_lamp
# The third placement (1, 39) in 40 columns: the name moved to row 2 column 1, the
# slogan to row 3 column 1 (cut at the terminal's 20 columns), the number's "(" at row 3
# column 39 (not shown) and the rest on row 4. The first two lie below row 5.
if wait_until 15 pane_text_at 2 1 "Lamplight Commons"; then
    check_cpu_small "20x5"
    pane_keys -l ' '
    expect_eq "20x5: the slogan cut at column 20" "Norvale's #1 Christi" "$(pane_row 3)"
    expect_eq "20x5: the number's rest on row 4" "${BANNER_NUMBER:1}" "$(pane_row 4)"
    expect_eq "20x5: row 1 blank" "" "$(pane_row 1)"
    # The model's cursor after that banner is row 5, column 1: the terminal's last row.
    check_end "20x5" 0 5
    check "20x5: the name kept on the screen" pane_text_at 2 1 "Lamplight Commons"
else
    fail "20x5: the third placement's name did not show at row 2 within 15 s"
    force_end
fi

finish
