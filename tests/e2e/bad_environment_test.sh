# The real binary where its surroundings are unkind: no TERM or a dumb one, a terminal
# far too small or resized under it, a locale that is not UTF-8, a standard stream
# closed or full, the terminal hung up mid-run, and one standard stream a terminal
# while the other is a file. Each run is bounded in time and in CPU time, so a hang or
# a spin shows as a failure; wherever a terminal is left behind its modes must be as
# they were, and keys typed after the ending one must still be there for the shell.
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

# --- On the pty of a small harness: outcomes that need exact bytes, CPU time from
# wait4, or a terminal that goes away.
echo "# on a pty: closed and full streams, hang-ups, keyboard with output to a file"
python3 - "$lamp" "$work" "$here/lib" <<'PY'
import os, signal, sys, time

lamp, work = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from pty_harness import Checks, PtyRun

BANNER = b"Lamplight Commons\r\nNorvale's #1 Christian BBS\r\n(555)555-0187\r\n"
CPU_LIMIT = 0.25  # seconds: a spin would use about as much as the time that went by
checks = Checks()
report = checks.report
ERRORS = os.path.join(work, "harness.err")


def Run(**options):
    """lamp on a fresh 80x25 pty, standard error to a file (see errors())."""
    return PtyRun([lamp], stderr=ERRORS, **options)


def errors():
    with open(ERRORS, "rb") as err:
        return err.read().decode(errors="replace").splitlines()


def check_cpu(what, run, used):
    report(used is not None and used <= CPU_LIMIT,
           f"{what}: {used if used is None else round(used * 1000)} ms of CPU (at most {CPU_LIMIT * 1000:.0f})")


def check_error_end(what, run, seconds, reason):
    """The run ends by itself with status 1 and one line naming the error."""
    if not run.wait_end(seconds):
        report(False, f"{what}: did not end within {seconds} s (killed; {run.cpu * 1000:.0f} ms of CPU)")
        return
    lines = errors()
    report(run.status == 1, f"{what}: exit status 1 (got {run.status})")
    report(len(lines) == 1 and reason in lines[0],
           f"{what}: one line on standard error naming '{reason}' (got {lines})")
    report(run.modes_kept(), f"{what}: the terminal's modes as before")
    check_cpu(what, run, run.cpu)


# Keyboard a terminal, output a file: the keys are read raw from the terminal (nothing
# echoed, nothing drawn), the text goes to the file at the terminal's pace, Space ends
# it, and what was typed after the Space stays in the terminal for the shell.
out_path = os.path.join(work, "out")
run = Run(stdout=out_path)
run.pump(1.0)
report(not run.ended(), "keyboard, output a file: still running after 1 s")
report(run.output == b"", f"keyboard, output a file: nothing written on the terminal (got {bytes(run.output[:40])!r})")
os.write(run.master, b" xyz")
sent = time.monotonic()
if run.wait_end(5):
    elapsed = sent - run.started
    text = open(out_path, "rb").read()
    count = len(text) // len(BANNER)
    report(run.status == 0, f"keyboard, output a file: Space ends it with status 0 (got {run.status})")
    report(count >= 1 and text == BANNER * count, f"keyboard, output a file: {count} whole banners in the file")
    # 3 ms a redraw; a burst's worth of redraws ahead is allowed (the pace may run a
    # burst of polls at once and wait after it).
    paced = int(elapsed * 1000 / 3) + 100
    report(count <= paced, f"keyboard, output a file: paced, {count} redraws in {elapsed:.2f} s (at most {paced})")
    report(run.modes_kept(), "keyboard, output a file: the terminal's modes as before")
    left = run.left_in_input()
    report(left == b"xyz", f"keyboard, output a file: 'xyz' typed after the Space left for the shell (got {left!r})")
    check_cpu("keyboard, output a file", run, run.cpu)
else:
    report(False, "keyboard, output a file: Space did not end it within 5 s (killed)")
run.close()

# Standard input closed: the first read fails, a read error on redirected input.
run = Run(stdin="closed")
check_error_end("standard input closed", run, 5, "Bad file descriptor")
run.close()

# Standard output closed, keyboard a terminal: the first write fails. The text is
# buffered, so that write comes after some redraws.
run = Run(stdout="closed")
check_error_end("standard output closed", run, 10, "Bad file descriptor")
run.close()

run = Run(stdout="/dev/full")
check_error_end("standard output /dev/full", run, 10, "No space left on device")
run.close()

# The terminal hung up: the pty's other side closed. With the pty as controlling
# terminal the kernel sends SIGHUP; without, only the descriptors tell (POLLHUP, EIO).
# Either way the process ends at once, as killed by SIGHUP, and does not spin.
for what, options in (
    ("hang-up, controlling terminal", {}),
    ("hang-up, no controlling terminal", {"ctty": False}),
    ("hang-up of the screen, input an open pipe", {"ctty": False, "stdin": "pipe"}),
    ("hang-up of the keyboard, output a file", {"ctty": False, "stdout": os.path.join(work, "hup.out")}),
):
    run = Run(**options)
    run.pump(1.0)
    if run.ended():
        report(False, f"{what}: ended before the hang-up, status {run.status}")
        run.close()
        continue
    # The first poll comes after the clear: the cleared model is on the terminal before
    # the program waits for anything, a key or a byte of a pipe.
    if options.get("stdout", "tty") == "tty":
        report(b"\x1b[2J" in run.output, f"{what}: the cleared screen shown before the hang-up")
    before = run.cpu_now()
    run.hang_up()
    hung_up = time.monotonic()
    if run.wait_end(2):
        report(run.status == -signal.SIGHUP,
               f"{what}: ended {1000 * (time.monotonic() - hung_up):.0f} ms after, as killed by SIGHUP (got {run.status})")
        check_cpu(what, run, run.cpu)
        report(run.cpu - before <= 0.05, f"{what}: {1000 * (run.cpu - before):.0f} ms of CPU after the hang-up")
    else:
        report(False, f"{what}: still running 2 s after the hang-up (killed)")
    run.close()

# An end by a signal or by a hang-up loses none of the text already drawn: the file
# holds whole banners, as many as were drawn, none cut off in the output buffer.
for what, end in (("SIGTERM", lambda run: run.signal(signal.SIGTERM)),
                  ("hang-up", lambda run: run.hang_up())):
    path = os.path.join(work, "end.out")
    run = Run(ctty=False, stdout=path)
    run.pump(1.0)
    end(run)
    ended = run.wait_end(2)
    with open(path, "rb") as output:
        text = output.read()
    count = len(text) // len(BANNER)
    report(ended and count >= 300 and text == BANNER * count,
           f"{what} with output to a file: {count} whole banners kept (status {run.status})")
    run.close()

# A locale without UTF-8: every byte sent is 7-bit (the banner's glyphs are ASCII, and
# nothing else may turn into UTF-8), and Space still ends it.
run = Run(env={"LANG": "C", "LC_ALL": "C"})
shown = run.pump(3, lambda: b"555-0187" in run.output)
report(shown, "LC_ALL=C: the banner's text is written")
os.write(run.master, b" abc")
if run.wait_end(5):
    run.pump(0.2)
    high = [b for b in run.output if b >= 0x80]
    report(not high, f"LC_ALL=C: only 7-bit bytes sent ({len(run.output)} bytes, {len(high)} not)")
    report(run.status == 0 and run.modes_kept(), f"LC_ALL=C: Space ends it, status {run.status}, modes as before")
    left = run.left_in_input()
    report(left == b"abc", f"LC_ALL=C: 'abc' typed after the Space left for the shell (got {left!r})")
else:
    report(False, "LC_ALL=C: Space did not end it within 5 s (killed)")
run.close()

checks.exit()
PY
E2E_FAILURES=$((E2E_FAILURES + $?))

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

echo "# TERM=dumb: the same 16 colours (no terminal database is read)"
pane_run_lamp TERM=dumb
if check_banner_shown 15 27 8 16; then
    pane_keys -l ' '
    check_end "TERM=dumb" 0 18
else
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
    check "input a file: the banner kept on the screen" pane_text_at 17 27 "(555)555-0187"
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
    expect_eq "20x5: the number's rest on row 4" "555)555-0187" "$(pane_row 4)"
    expect_eq "20x5: row 1 blank" "" "$(pane_row 1)"
    # The model's cursor after that banner is row 5, column 1: the terminal's last row.
    check_end "20x5" 0 5
    check "20x5: the name kept on the screen" pane_text_at 2 1 "Lamplight Commons"
else
    fail "20x5: the third placement's name did not show at row 2 within 15 s"
    force_end
fi

finish
