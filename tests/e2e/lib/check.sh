# Shared by the end-to-end scripts: one printed line per check, a count of failures, and
# the script's exit status from that count. Source it; then call `finish` last.

E2E_FAILURES=0

pass() { echo "ok   $*"; }
fail() {
    echo "FAIL $*"
    E2E_FAILURES=$((E2E_FAILURES + 1))
}

# check DESCRIPTION COMMAND [ARGS...]: the command's success is the check.
check() {
    local description=$1
    shift
    if "$@"; then pass "$description"; else fail "$description"; fi
}

# expect_eq DESCRIPTION EXPECTED ACTUAL
expect_eq() {
    if [[ "$2" == "$3" ]]; then
        pass "$1"
    else
        fail "$1 (expected '$2', got '$3')"
    fi
}

# The lamp binary given as the script's argument, made absolute. A cross build's tests
# are handed LAMP_EMULATED, a stand-in that runs that binary under its emulator.
lamp_binary() {
    local lamp=${1:?usage: bash script path/to/lamp}
    [[ -x "$lamp" ]] || { echo "not an executable: $lamp" >&2; exit 2; }
    if [[ -n ${LAMP_EMULATED:-} ]]; then
        echo "$LAMP_EMULATED"
        return
    fi
    realpath "$lamp"
}

# banner_text name|slogan|number|redirected [COUNT]: the banner's texts as the tests'
# screen module defines them, without a newline; `redirected` is one redraw's bytes
# when the output is not a terminal.
banner_text() {
    python3 "$(dirname "${BASH_SOURCE[0]}")/screen.py" text "$@"
}

finish() {
    if ((E2E_FAILURES)); then
        echo "$E2E_FAILURES check(s) failed"
        exit 1
    fi
    echo "all checks passed"
    exit 0
}
