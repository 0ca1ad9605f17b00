# The real binary on a terminal of 60 columns, which gives a 40-column model: the first
# five placements run, the sixth (column 44) is error 5 and ends in the fatal stop with
# its report, its prompt, a key typed ahead that does not answer the prompt, and status
# 5 with the terminal put back.
set -u
here=$(dirname "$(realpath "$0")")
source "$here/lib/check.sh"
lamp=$(lamp_binary "${1:-}")
work=$(mktemp -d)
source "$here/lib/tmux.sh"

REPORT='^Illegal function call in module LAMP     at address [0-9A-F]{4}:[0-9A-F]{4}$'
PROMPT='Hit any key to return to system'

# The report line is 61 characters long and wraps on the 60-column terminal: it is read
# from the pane with wrapped rows joined into lines, and places below are counted in
# those lines.
joined() { tx capture-pane -p -J -t "$E2E_TMUX_SESSION"; }
joined_line() { joined | sed -n "${1}s/ *$//p"; }
joined_line_is() { [[ "$(joined_line "$1")" == "$2" ]]; }
# The number (1-based) of the first joined line matching the pattern, or nothing.
row_matching() { joined | grep -nE -m1 -- "$1" | cut -d: -f1; }
report_shown() { [[ -n "$(row_matching "$REPORT")" ]]; }
nothing_beyond_column_40() { ! tx capture-pane -p -t "$E2E_TMUX_SESSION" | grep -qE '^.{40}.*[^ ]'; }

pane_start 60 25

echo "# keyboard and screen: the report, the prompt, the type-ahead emptied, status 5"
pane_run_lamp
started=$(now_us)
# The fit rule of the 40-column model moves the first placement's name (15, 27) to the
# start of the next row.
check "first placement: the name at row 16 column 1 of the 40-column model" \
    wait_until 5 pane_text_at 16 1 "Lamplight Commons"
check "first placement: the slogan's first part at row 16 column 27" pane_text_at 16 27 "Norvale's #1"
check "first placement: the clear blanked the terminal beyond the model's 40 columns" nothing_beyond_column_40
if wait_until 30 report_shown; then
    # A key typed at once, during the stop's pause before it empties the type-ahead.
    seen=$(now_us)
    pane_keys -l x
    typed_after=$((($(now_us) - seen) / 1000))
    elapsed=$(((seen - started) / 1000))
    check "the report ${elapsed} ms after the start: five placements of about 3 s (10000-25000 ms)" \
        test "$elapsed" -ge 10000 -a "$elapsed" -le 25000
    wait_until 3 pane_contains "$PROMPT"
    report_row=$(row_matching "$REPORT")
    prompt_row=$(row_matching "^$PROMPT\$")
    pass "report line: $(joined_line "$report_row")"
    expect_eq "the prompt two lines below the report" "$((report_row + 2))" "${prompt_row:-none}"
    expect_eq "an empty line between them" "" "$(joined_line $((report_row + 1)))"
    # The pause is about half a second; the key typed during it must not answer.
    check "a key typed ${typed_after} ms after the report showed does not answer the prompt" \
        bash -c "sleep 2; test ! -e '$(run_file status)'"
    pane_keys -l q
    if wait_until 5 run_ended; then
        expect_eq "a key after the prompt: exit status" 5 "$(run_status)"
        check "stty -g the same after as before" cmp -s "$(run_file before)" "$(run_file after)"
        expect_eq "the cursor visible" 1 "$(pane_format '#{cursor_flag}')"
        if [[ -n "$prompt_row" ]]; then
            wait_until 3 joined_line_is $((prompt_row + 1)) '$'
            expect_eq "the shell's prompt on the line below the stop's prompt" '$' "$(joined_line $((prompt_row + 1)))"
            check "the report still on the screen" pane_contains "Illegal function call"
        fi
    else
        fail "a key after the prompt did not end the program within 5 s"
        kill -KILL "$(lamp_pid)" 2>/dev/null
    fi
else
    fail "no report line within 30 s of the start"
    kill -KILL "$(lamp_pid)" 2>/dev/null
fi

# With standard output redirected and the keyboard on the narrow terminal, the model
# takes that terminal's 40 columns: the report goes into the file, without the prompt.
echo "# keyboard a narrow terminal, output to a file: the report in the file, no prompt"
out="$work/output"
pane_run_lamp ">'$out'"
if wait_until 30 run_ended; then
    expect_eq "the stop ends it by itself: exit status" 5 "$(run_status)"
    # Five placements of 1000 redraws, then the sixth stops at its first cursor placement.
    banners=$(($(banner_text redirected | wc -c) * 5000))
    # The line ends turned into two other control codes, which $(...) keeps.
    report_line=$'^\036\037Illegal function call in module LAMP     at address [0-9A-F]{4}:[0-9A-F]{4}\036\037$'
    banners_then_report() {
        head -c "$banners" "$out" | cmp -s - <(banner_text redirected 5000) \
            && [[ $(tail -c +$((banners + 1)) "$out" | tr '\r\n' '\036\037') =~ $report_line ]]
    }
    check "the file: five placements of whole banners, a line end, the report line, no prompt" \
        banners_then_report
    check "stty -g the same after as before" cmp -s "$(run_file before)" "$(run_file after)"
else
    fail "the run with output to a file did not end within 30 s"
    kill -KILL "$(lamp_pid)" 2>/dev/null
fi

# With standard input redirected the stop cannot be reached either: each poll reads a byte,
# so the 1000th poll of the first placement always returns a key and ends the run
# before the sixth placement. What this mode does on a narrow terminal is that end.
echo "# input redirected, screen a narrow terminal"
letters="$work/letters"
head -c 1500 /dev/zero | tr '\0' a >"$letters"
pane_run_lamp "<'$letters'"
check "the first placement shows" wait_until 5 pane_text_at 16 1 "Lamplight Commons"
if wait_until 10 run_ended; then
    expect_eq "the 1000th byte read ends it: exit status" 0 "$(run_status)"
    check "no report" bash -c "! tmux -L '$E2E_TMUX_SOCKET' capture-pane -p -t '$E2E_TMUX_SESSION' | grep -q 'Illegal function call'"
    check "stty -g the same after as before" cmp -s "$(run_file before)" "$(run_file after)"
else
    fail "the run with 1500 bytes of input did not end within 10 s"
    kill -KILL "$(lamp_pid)" 2>/dev/null
fi

finish
