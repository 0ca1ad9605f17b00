# Checks of a lamp run in the tmux pane, shared by the terminal scripts. Source after
# tmux.sh (it uses `work`, `lamp` and the pane's run files).

BANNER_NAME=$(banner_text name)
BANNER_NUMBER=$(banner_text number)

screen_checks() {
    python3 "$(dirname "${BASH_SOURCE[0]}")/screen.py" "$@"
    E2E_FAILURES=$((E2E_FAILURES + $?))
}

# check_banner_shown ROW COLUMN BASE FORM: waits for the banner, notes when it showed in
# banner_seen (microseconds), then checks it cell by cell while the program still runs.
check_banner_shown() {
    if ! wait_until 5 pane_text_at "$1" "$2" "$BANNER_NAME"; then
        fail "banner at $1,$2 did not show within 5 s"
        return 1
    fi
    banner_seen=$(now_us)
    wait_until 2 pane_text_at $(($1 + 2)) "$2" "$BANNER_NUMBER"
    pane_capture_styled "$work/capture"
    screen_checks banner "$work/capture" "$@"
    return 0
}

# A run that did not end as it should: kill it, so that the next run starts clean.
force_end() {
    local pid
    pid=$(lamp_pid)
    [[ -n "$pid" ]] && kill -KILL "$pid"
    wait_until 5 run_ended
    pane_type 'stty sane'
    pane_keys Enter
}

# check_end WHAT STATUS [PROMPT_ROW [BANNER_ROW BANNER_COLUMN]]: the run ends within 5 s
# with the status, the terminal's modes as before, the cursor visible; with a prompt
# row, the prompt there in the terminal's default colours; with the banner's place too,
# the cursor just after the prompt and the banner kept on the screen.
check_end() {
    local what=$1 expected=$2 prompt_row=${3:-} row=${4:-} column=${5:-}
    if ! wait_until 5 run_ended; then
        fail "$what: the program did not end within 5 s"
        force_end
        return 1
    fi
    expect_eq "$what: exit status" "$expected" "$(run_status)"
    check "$what: stty -g the same after as before" cmp -s "$(run_file before)" "$(run_file after)"
    expect_eq "$what: the cursor visible" 1 "$(pane_format '#{cursor_flag}')"
    if [[ -n "$prompt_row" ]]; then
        wait_until 3 pane_row_is "$prompt_row" '$'
        expect_eq "$what: the prompt on row $prompt_row" '$' "$(pane_row "$prompt_row")"
        if [[ -n "$row" ]]; then
            expect_eq "$what: the cursor after the prompt" "2,$((prompt_row - 1))" "$(pane_format '#{cursor_x},#{cursor_y}')"
            check "$what: the banner kept on the screen" pane_text_at "$((row + 2))" "$column" "$BANNER_NUMBER"
            check "$what: the banner's first line kept" pane_text_at "$row" "$column" "$BANNER_NAME"
        fi
        pane_capture_styled "$work/capture"
        screen_checks default-colours "$work/capture" "$prompt_row"
    fi
    return 0
}
