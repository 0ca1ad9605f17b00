# A private tmux server with one pane of a fixed size running a plain bash with the
# prompt "$ ", for the terminal scripts. Source after check.sh; set `work` (a scratch
# folder) first. The server is killed on exit.

command -v tmux >/dev/null || { echo "tmux is not installed" >&2; exit 2; }

E2E_TMUX_SOCKET="lamp-e2e-$$-$RANDOM"
E2E_TMUX_SESSION=e2e

tx() { tmux -L "$E2E_TMUX_SOCKET" -f /dev/null "$@"; }

# tmux leaves its socket file behind when the server ends, by kill-server or by itself.
pane_stop() {
    tx kill-server 2>/dev/null
    rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$E2E_TMUX_SOCKET"
    return 0
}

# pane_start WIDTH HEIGHT: the pane, with a shell that reads no configuration.
pane_start() {
    local width=$1 height=$2
    trap 'pane_stop; rm -rf "$work"' EXIT
    tx new-session -d -s "$E2E_TMUX_SESSION" -x "$width" -y "$height" \
        "env -i PATH='$PATH' HOME='$work' HISTFILE= LANG=C.UTF-8 TERM=xterm-256color PS1='\$ ' bash --norc --noprofile" ||
        { echo "tmux did not start" >&2; exit 2; }
    tx set-option -g status off >/dev/null
    tx resize-window -t "$E2E_TMUX_SESSION" -x "$width" -y "$height" 2>/dev/null
    wait_until 5 pane_row_is 1 '$' || { echo "no shell prompt in the pane" >&2; exit 2; }
    expect_eq "pane size" "${width}x${height}" "$(pane_format '#{pane_width}x#{pane_height}')"
}

pane_format() { tx display-message -p -t "$E2E_TMUX_SESSION" "$1"; }

# Microseconds on the wall clock, from bash itself (no process per poll).
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# wait_until SECONDS COMMAND [ARGS...]: polls the command every 20 ms until it succeeds.
wait_until() {
    local deadline=$(($(now_us) + ${1%.*} * 1000000))
    shift
    while (($(now_us) < deadline)); do
        "$@" && return 0
        sleep 0.02
    done
    "$@"
}

# The plain text of row N (1-based), trailing blanks dropped (the prompt reads "$").
pane_row() { tx capture-pane -p -t "$E2E_TMUX_SESSION" -S $(($1 - 1)) -E $(($1 - 1)); }
pane_row_is() { [[ "$(pane_row "$1")" == "$2" ]]; }
# pane_text_at ROW COLUMN TEXT: the text stands at that place.
pane_text_at() {
    local line
    line=$(pane_row "$1")
    [[ "${line:$(($2 - 1)):${#3}}" == "$3" ]]
}
# Wrapped rows joined, so that a text split by the terminal width is found whole.
pane_contains() { tx capture-pane -p -J -t "$E2E_TMUX_SESSION" | grep -qF -- "$1"; }
pane_capture_styled() { tx capture-pane -p -e -t "$E2E_TMUX_SESSION" >"$1"; }

pane_keys() { tx send-keys -t "$E2E_TMUX_SESSION" "$@"; }
pane_type() { tx send-keys -t "$E2E_TMUX_SESSION" -l "$1"; }

# pane_clear: a blank pane with the prompt on row 1.
pane_clear() {
    pane_keys C-u  # whatever a failed run left on the command line
    pane_type 'clear'
    pane_keys Enter
    tx clear-history -t "$E2E_TMUX_SESSION"
    wait_until 5 pane_only_prompt || fail "the pane was not cleared before a run"
}
pane_only_prompt() { [[ "$(tx capture-pane -p -t "$E2E_TMUX_SESSION")" == '$' ]]; }

E2E_RUN=0
# pane_run_lamp [VAR=VALUE...]: types a command line that records stty -g before and
# after the run and the run's exit status, in $work/run.N.{before,after,status}.
# The run sits in a subshell: an interactive bash puts back its own terminal modes
# after a job killed by a signal, which would hide modes the program left behind.
pane_run_lamp() {
    E2E_RUN=$((E2E_RUN + 1))
    local run="$work/run.$E2E_RUN"
    pane_clear
    pane_type "stty -g >$run.before; ($* '$lamp'; echo \$? >$run.status); stty -g >$run.after"
    pane_keys Enter
}
run_file() { echo "$work/run.$E2E_RUN.$1"; }
run_ended() { [[ -s "$(run_file after)" ]]; }
run_status() { cat "$(run_file status)" 2>/dev/null; }

# The pid of the lamp the pane's shell runs (a child of the shell or of its subshell).
# Under an emulator the process is the emulator's, by its name.
lamp_pid() {
    local shell_pid parent name=lamp
    [[ -n ${LAMP_EMULATOR:-} ]] && name=$(basename "${LAMP_EMULATOR%% *}")
    shell_pid=$(pane_format '#{pane_pid}')
    for parent in "$shell_pid" $(ps -o pid= --ppid "$shell_pid"); do
        ps -o pid=,comm= --ppid "$parent" | awk -v name="$name" '$2 == name { print $1 }'
    done
}
