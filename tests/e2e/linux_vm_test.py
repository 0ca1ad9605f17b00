"""lamp on a real Linux virtual console: Debian's kernel in QEMU, VGA text mode 80x25,
lamp on tty1 with TERM=linux under an interactive shell, the screen read back through
the monitor's screendump and judged cell by cell by its pixels, keys typed through the
emulated PC keyboard (lib/linux_vm.py).

Two boots. The first, with a blank interval of two minutes, runs lamp ten times:
  1. the first eight placements, each in its colours with every other cell black (and
     no cursor); Ctrl+C, F1, Up, Enter, Alt+x and letters in the second change nothing
     and the sequence goes on; then, with lamp held stopped, Space and two keys more are
     typed: Space ends it, the two keys reach the shell (type-ahead);
  2. Esc ends it;
  3. SIGTERM from another process in the machine ends it;
  4. the key read by a placement's last poll: lamp held stopped (SIGSTOP) 2 s into its
     first placement while more keys are queued than it has polls left, then let go; it
     takes one key a poll, so the last poll cannot miss one: it must end there, with
     the banner kept and keys still queued, having taken as many keys as the placement
     had polls left (an end by an earlier key takes far fewer);
  5. on tty1 set to 40 columns, as a unit's TTYColumns does, the sixth placement is the
     fatal stop: its report and prompt (read from /dev/vcs1), a key, status 5;
  6. the session's leader killed: the kernel hangs up tty1, lamp ends killed by SIGHUP;
  7. the same with the console reached as /dev/tty (`lamp </dev/tty >/dev/tty`);
  8. someone sets the interval to one minute while lamp shows (the console's own escape,
     as `setterm --blank 1` sends it): after Esc it is that minute, not lamp's start's;
  9. SIGKILL, which no program can act on;
  10. Scroll Lock holds the console's output through a placement's change, and Space
     still ends it, status 0, the modes as they were.
Every end in 1-4 and 8 leaves the banner, the cursor shown on the row below it with the
shell's prompt there; every end in 1-5 and 8 leaves the terminal's modes as they were.
lamp never changes the kernel's interval: it reads back as 120 s while lamp shows and
after every end but 8's. The second boots with a blank interval of 4 s: the banner
still shows 10 s after the start and the interval reads back as 4 s after Space; then
lamp on tty1 and another on tty2 (as lamp@tty1 and lamp@tty2 run), ended in either
order: the interval is 4 s after each end, and the console blanks again once both
have ended.

Two more boot the framebuffer console (the kernel's DRM driver for QEMU's standard VGA),
judged in the kernel's own font and palette levels: at its default 160x50 with a blank
interval of 4 s, lamp's screen is the top-left 80x50 and every other cell stays black;
the first four placements in their colours with no cursor in any screendump, the
display still on 12 s after the start, then Space; at 80x25 (`video=640x400`, the
kiosk's setting) the first two placements, then Esc. Each end leaves the banner with
the prompt below; the interval reads back as the boot's while lamp shows and after.

Given an arm64 binary (the arm64 stage's), the suite boots an arm64 board instead
(QEMU's virt, Debian's arm64 kernel, virtio-gpu at 80x25, a blank interval of 4 s): the
first four placements, Space, and a run ended by Esc, each with the prompt below, the
interval as the boot's throughout.

    python3 tests/e2e/linux_vm_test.py build-run/lamp
    python3 tests/e2e/linux_vm_test.py build-arm64/lamp

One line per check; exit 77 (skipped) with one line why when no machine can run here.
LAMP_VM_KEEP=DIR keeps the screendumps that failed a check there; LAMP_VM_ACCEL=tcg or
kvm chooses the emulation (lib/linux_vm.py).
"""
import os
import shlex
import shutil
import sys
import tempfile
import time

here = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(here, "lib"))
import linux_vm  # noqa: E402
from pty_harness import Checks  # noqa: E402
from linux_vm import banner_cells  # noqa: E402
from screen import NAME  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
# The first placements of the fixed sequence: (row, column, base colour).
PLACEMENTS = [(15, 27, 8), (6, 16, 11), (1, 39, 11), (15, 3, 6), (18, 40, 5), (20, 44, 1),
              (19, 19, 7), (16, 3, 8)]
PLACEMENT_S = 3.0
DUMP_EVERY = 0.25  # seconds between screendumps while following the display
SETTLED = 0.8  # seconds after a placement first shows when its screen is judged
PROMPT = "# "
DEFAULT_FG = 7  # the console's colours after SGR 0: light grey on black
END_TIMEOUT = 10
# Keys queued for the last poll: more than a placement has polls, whatever the schedule
# does with the polls of the time lamp was held.
LAST_POLL_KEYS = 1100
HOLD_AT = 1.0  # seconds into the placement when lamp is held for them

# Runs the command line given on tty1 under an interactive shell in a session of its
# own, as a login would: the command comes from the shell's startup file, so that the
# shell's own prompt follows its end. The screen is cleared first, and a session left
# from before is ended.
ON_TTY1 = r"""#!/bin/sh
if [ -s /tmp/session.pid ]; then
    kill -KILL "$(cat /tmp/session.pid)" 2>/dev/null
    usleep 300000
fi
echo "$*" >/tmp/command
printf '\033[0m\033[H\033[2J' >/dev/tty1
setsid sh -c 'exec 0<>/dev/tty1 1>&0 2>&0
echo $$ >/tmp/session.pid
TERM=linux PS1="# " ENV=/bin/tty1-env exec sh -i' &
"""
# The shell's startup file: the command, then its status, whether the terminal's modes
# are as before, and (when asked for) how many typed bytes were left, on the serial port.
# The command runs without job control, as a plain child in the terminal's foreground
# group: held stopped from outside, it stays the foreground job.
TTY1_ENV = r"""modes=$(stty -g)
set +m
. /tmp/command
status=$?
set -m
[ "$(stty -g)" = "$modes" ] && kept=modes-kept || kept=modes-changed
left=-
if [ -e /tmp/drain ]; then
    rm /tmp/drain
    stty -icanon min 0 time 3
    left=$(cat | wc -c)
    stty "$modes"
fi
printf '\035end %s %s %s\n' "$status" "$kept" "$left" >/dev/ttyS0
"""
# lamp under a shell of its own, which outlives the session's leader and says how lamp
# ended; it catches SIGHUP rather than ignore it, so lamp starts with the default action.
REPORTING = r"""#!/bin/sh
trap : HUP
lamp
printf '\035hup %s\n' "$?" >/dev/ttyS0
"""
# lamp on tty2 beside the one on tty1, as lamp@tty2 runs it: in a session of its own with
# tty2 its controlling terminal; how it ended goes to the serial port.
ON_TTY2 = r"""#!/bin/sh
setsid sh -c 'exec 0<>/dev/tty2 1>&0 2>/dev/null
TERM=linux lamp
printf "\035tty2 %s\n" $? >/dev/ttyS0' &
"""
# A command typed ahead for the shell.
TYPED_AHEAD = "#!/bin/sh\nprintf '\\035typed-ahead\\n' >/dev/ttyS0\n"

checks = Checks()
report = checks.report


def skip(why):
    print(f"skipped: {why}", flush=True)
    sys.exit(77)


def text_cells(row, column, text):
    return {(row, column + k): (character, DEFAULT_FG) for k, character in enumerate(text)}


def name(placement):
    return "({}, {}, {})".format(*placement)


class Display:
    """Follows lamp's placements on the machine's screen by the top-left lit cell, which
    is the banner's first character."""

    def __init__(self, vm):
        self.vm = vm
        self.last_unseen = {}  # placement index: the last dump time it did not show
        self.first_seen = {}  # placement index: the first dump time it showed
        self.order = []  # placement indexes in the order they showed
        self.strangers = []  # top-left lit cells that were no placement

    def look(self):
        at = time.monotonic()
        image = self.vm.screendump()
        lit = linux_vm.top_left_lit(image)
        index = next((i for i, p in enumerate(PLACEMENTS) if lit == p[:2]), None)
        if index is None:
            # Before the first placement the screen holds the cleared console's cursor.
            if lit is not None and self.order:
                self.strangers.append(lit)
        elif not self.order or self.order[-1] != index:
            self.order.append(index)
            self.first_seen[index] = at
        for i in range(len(PLACEMENTS)):
            if i not in self.first_seen:
                self.last_unseen[i] = at
        return index, image

    def wait_for(self, index, timeout):
        """Dumps until placement `index` shows; its first-seen time, None if it did not."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shown, _ = self.look()
            if shown == index:
                return self.first_seen[index]
            time.sleep(DUMP_EVERY)
        return None

    def sleep_until(self, when):
        """Keeps following the display until `when`."""
        while time.monotonic() < when:
            self.look()
            time.sleep(min(DUMP_EVERY, max(0.0, when - time.monotonic())))


def judge_now(vm, expected, what, cursor=None, dumps=1, settle=0.0):
    """Judges `dumps` screendumps against `expected`; with `cursor`, the underline cursor
    must show there in one of them and nowhere else. With `settle`, the screen may take
    that many seconds to come to `expected` first (the shell writes its prompt in its
    own time)."""
    deadline = time.monotonic() + settle
    while time.monotonic() < deadline:
        if not linux_vm.judge(linux_vm.cells(vm.screendump()), expected, cursor):
            break
        time.sleep(0.1)
    screens = []
    problems = []
    for k in range(dumps):
        if k:
            time.sleep(0.15)
        screen = linux_vm.cells(vm.screendump())
        screens.append(screen)
        if not problems:
            problems = linux_vm.judge(screen, expected, cursor)
            if problems and os.environ.get("LAMP_VM_KEEP"):
                kept = os.path.join(os.environ["LAMP_VM_KEEP"], f"{what.split(':')[0]}-{k}.ppm")
                shutil.copy(vm.last_dump, kept)
                print(f"     kept {kept}")
    ok = report(not problems, what + (": " + "; ".join(problems[:4]) if problems else ""))
    if cursor:
        shown = linux_vm.cursor_cell(screens, expected)
        report(shown == cursor, f"{what}: the cursor shown at {cursor}"
               + ("" if shown == cursor else f" (seen {shown or 'nowhere'})"))
    return ok


def wait_end(vm, what, timeout=END_TIMEOUT, nudge=None, since=None):
    """The end line of the shell's startup file: (status, modes kept, bytes left). With
    `nudge`, it is called once a second until the line comes; `since` is the serial
    port's mark from before an agent command that ends lamp."""
    pattern = rb"\x1dend (\d+) (\S+) (\S+)\n"
    match = None
    deadline = time.monotonic() + timeout
    while match is None and time.monotonic() < deadline:
        if nudge:
            nudge()
        match = vm.serial.read_until(pattern, 1 if nudge else timeout, since)
    if not report(match is not None, f"{what}: lamp ended within {timeout} s"):
        return None
    status, kept, left = (m.decode() for m in match.groups())
    report(kept == "modes-kept", f"{what}: the terminal's modes as before the start ({kept})")
    return int(status), left


def run_then_read(vm, command, pattern):
    """The match of `pattern` in what the serial port brings once the agent has run
    `command`, which ends a lamp: its line may come before the command's own end."""
    since = vm.serial.mark()
    vm.agent.run(command)
    return vm.serial.read_until(pattern, END_TIMEOUT, since)


def check_end_screen(vm, placement, what, lines=(PROMPT,), cursor=None):
    """The banner kept and, from column 1 of the row below it, the shell's `lines`."""
    row = placement[0] + 3
    expected = banner_cells(placement)
    for k, text in enumerate(lines):
        expected.update(text_cells(row + k, 1, text))
    shown = " / ".join(repr(text) for text in lines)
    judge_now(vm, expected, f"{what}: banner {name(placement)} kept, then {shown} from row {row}",
              cursor=cursor or (row + len(lines) - 1, len(lines[-1]) + 1), dumps=6, settle=3.0)


def check_interval(vm, seconds, what):
    status, output = vm.agent.run("cat /sys/module/kernel/parameters/consoleblank")
    report(status == 0 and output.strip() == str(seconds),
           f"{what}: the blank interval read back as {seconds} s (read {output.strip()!r})")


def set_blank_minutes(vm, minutes):
    """The console's blank interval set as `setterm --blank` does, through tty3."""
    vm.agent.run(f"printf '\\033[9;{minutes}]' >/dev/tty3")


def lamp_pid(vm, tty="/dev/tty1"):
    """The pid of the lamp whose output is `tty`, None if none runs there."""
    status, output = vm.agent.run(
        f'for p in $(pidof lamp); do [ "$(readlink /proc/$p/fd/1)" = {tty} ] && echo $p; done')
    return output.split()[0] if output.split() else None


def start_lamp(vm, display, what, drain=False):
    vm.agent.run(("touch /tmp/drain; " if drain else "") + "on-tty1 lamp")
    seen = display.wait_for(0, 10)
    report(seen is not None, f"{what}: the first placement shows")
    return seen


def run_sequence(vm):
    """The first eight placements, keys that change nothing, Space with type-ahead."""
    display = Display(vm)
    if start_lamp(vm, display, "sequence") is None:
        return
    for index, placement in enumerate(PLACEMENTS):
        seen = display.wait_for(index, PLACEMENT_S + 2)
        if not report(seen is not None, f"placement {index + 1} {name(placement)} shows next"
                      + ("" if seen else f" (order {[i + 1 for i in display.order]},"
                         f" other screens at {display.strangers[:3]})")):
            return
        if index == 1:
            # Read and dropped by the polls that follow, well before the placement's last.
            for key in ("ctrl-c", "f1", "up", "ret", "alt-x", "a", "z"):
                vm.sendkey(key, 30)
        display.sleep_until(seen + SETTLED)
        what = f"placement {index + 1} {name(placement)} in its colours, every other cell black"
        if index == 1:
            what += ", after Ctrl+C, F1, Up, Enter, Alt+x, a, z"
        judge_now(vm, banner_cells(placement), what)
    report(not display.strangers and display.order == list(range(len(PLACEMENTS))),
           "the placements showed in their order and nothing else"
           + ("" if not display.strangers else f" (also {display.strangers[:3]})"))
    # Held stopped, lamp cannot read Space before the keys after it are typed: they wait
    # behind it, for the shell.
    pid = lamp_pid(vm)
    vm.agent.run(f"kill -STOP {pid}")
    for key in ("spc", "k", "ret"):
        vm.sendkey(key, 30)
    time.sleep(0.5)
    since = vm.serial.mark()
    vm.agent.run(f"kill -CONT {pid}")
    ended = wait_end(vm, "Space", since=since)
    if ended:
        report(ended[0] == 0, f"Space: status 0 (got {ended[0]})")
    typed = vm.serial.read_until(rb"\x1dtyped-ahead\n", 5)
    report(typed is not None, "the keys typed after Space reached the shell, which ran them")
    check_end_screen(vm, PLACEMENTS[-1], "Space", lines=(PROMPT + "k", PROMPT))
    check_interval(vm, 120, "Space")


def run_end(vm, what, end, lines=(PROMPT,), before=None, interval=120):
    """One more run ended in its first placement by `end`, which gives the status due;
    the shell's `lines` follow the banner, and the blank interval is `interval` seconds
    after. `before` runs first, while lamp shows."""
    display = Display(vm)
    seen = start_lamp(vm, display, what)
    if seen is None:
        return
    display.sleep_until(seen + SETTLED)
    if before:
        before()
    since = vm.serial.mark()
    status_due = end()
    ended = wait_end(vm, what, since=since)
    if ended:
        report(ended[0] == status_due, f"{what}: status {status_due} (got {ended[0]})")
    check_end_screen(vm, PLACEMENTS[0], what, lines)
    check_interval(vm, interval, what)


def run_last_poll(vm):
    what = "last poll"
    display = Display(vm)
    seen = start_lamp(vm, display, what, drain=True)
    if seen is None:
        return
    display.sleep_until(seen + HOLD_AT)
    pid = lamp_pid(vm)
    vm.agent.run(f"kill -STOP {pid}")
    elapsed_most = time.monotonic() - display.last_unseen[0]  # of the placement, when held
    # Paced so that QEMU's keyboard queue never overflows.
    letters = "abcdefghij"
    for k in range(LAST_POLL_KEYS):
        vm.sendkey(letters[k % len(letters)], 1)
        if k % 20 == 19:
            time.sleep(0.05)
    time.sleep(0.5)
    since = vm.serial.mark()
    vm.agent.run(f"kill -CONT {pid}")
    ended = wait_end(vm, what, since=since)
    if not ended:
        return
    status, left = ended
    report(status == 0, f"{what}: status 0 (got {status})")
    if not report(left.isdigit() and int(left) > 0,
                  f"{what}: keys were still queued after the end ({left} of {LAST_POLL_KEYS}"
                  " left), so every poll to the last had one"):
        return
    # One key a poll: lamp took as many keys as the placement had polls left when it was
    # held, at least those of the (3 s - the most that had passed) still due then. A key
    # taken for the end before the last poll leaves it far fewer.
    taken = LAST_POLL_KEYS - int(left)
    due = int((PLACEMENT_S - elapsed_most) / 0.003)
    report(taken >= due * 0.9, f"{what}: ended with the placement's last poll, not with an"
           f" earlier key ({taken} keys taken, {due} or more polls were left)")
    check_end_screen(vm, PLACEMENTS[0], what)
    check_interval(vm, 120, what)


def run_fatal_stop(vm):
    """On a console of 40 columns the sixth placement does not fit: the report and the
    prompt, a key, status 5."""
    what = "fatal stop, 40 columns"
    # As a unit's TTYColumns does: the console itself is 40 columns wide before lamp starts.
    vm.agent.run("stty -F /dev/tty1 cols 40")
    try:
        vm.agent.run("on-tty1 lamp")
        # The VGA is in its 40-column mode, which the cell judge does not read: the text
        # is read from the kernel's own copy of the console, /dev/vcs1.
        shown = ("grep -o 'Illegal function call\\|Hit any key to return to system' /dev/vcs1"
                 " | tr '\\n' ,")
        due = "Illegal function call,Hit any key to return to system,"
        prompt = None
        deadline = time.monotonic() + 6 * PLACEMENT_S + 8
        while time.monotonic() < deadline:
            prompt = vm.agent.run(shown)[1].strip()
            if prompt == due:
                break
            time.sleep(0.5)
        if not report(prompt == due,
                      f"{what}: the report and the prompt on the console ({prompt!r})"):
            return
        check_interval(vm, 120, f"{what}, at the prompt")
        # Keys typed while the prompt pauses are thrown away: one a second until one answers.
        ended = wait_end(vm, what, nudge=lambda: vm.sendkey("ret", 30))
        if ended:
            report(ended[0] == 5, f"{what}: status 5 (got {ended[0]})")
        check_interval(vm, 120, what)
    finally:
        vm.agent.run("stty -F /dev/tty1 cols 80")


def run_hang_up(vm, what="hang-up", console=None):
    """The session's leader killed: the kernel hangs up tty1, the foreground group gets
    SIGHUP and the console's descriptors are hung up. With `console`, lamp's input and
    output are that device rather than the shell's."""
    display = Display(vm)
    vm.agent.run("on-tty1 lamp-reporting" + (f" '<{console}' '>{console}'" if console else ""))
    seen = display.wait_for(0, 10)
    if not report(seen is not None, f"{what}: the first placement shows"):
        return
    display.sleep_until(seen + SETTLED)
    check_interval(vm, 120, f"{what}, before")
    match = run_then_read(vm, "kill -KILL $(cat /tmp/session.pid)", rb"\x1dhup (\d+)\n")
    if report(match is not None, f"{what}: lamp ended within {END_TIMEOUT} s"):
        status = int(match.group(1))
        report(status == 128 + 1, f"{what}: killed by SIGHUP, status 129 (got {status})")
    check_interval(vm, 120, what)


def lamp_settled(vm, what):
    """lamp started on tty1, its first placement shown and settled; False if it did not show."""
    display = Display(vm)
    seen = start_lamp(vm, display, what)
    if seen is None:
        return False
    display.sleep_until(seen + SETTLED)
    return True


def space_ends_it(vm, what):
    """Space typed: lamp's end line and status 0; the end line, or None."""
    vm.sendkey("spc", 30)
    ended = wait_end(vm, what)
    if ended:
        report(ended[0] == 0, f"{what}: status 0 (got {ended[0]})")
    return ended


def run_scroll_lock(vm):
    """Scroll Lock holds the console's output: the next placement's frame cannot go
    out, and Space must still end lamp (the end gives up on the held screen)."""
    what = "Scroll Lock, then Space"
    if not lamp_settled(vm, what):
        return
    vm.sendkey("scroll_lock", 30)
    time.sleep(PLACEMENT_S + 0.5)  # the next placement's frame meets the held output
    ended = space_ends_it(vm, what)
    vm.sendkey("scroll_lock", 30)  # the console's output flows again
    if not ended:  # for the boot's later runs
        run_then_read(vm, f"kill -KILL {lamp_pid(vm)}", rb"\x1dend ")
        vm.agent.run("stty -F /dev/tty1 sane")


def run_blank_boot(vm):
    display = Display(vm)
    seen = start_lamp(vm, display, "blank interval 4 s")
    if seen is None:
        return
    display.sleep_until(seen + 10.0)
    judge_now(vm, banner_cells(PLACEMENTS[3]),
              f"blank interval 4 s: 10 s after the start placement 4 {name(PLACEMENTS[3])}"
              " still shows")
    space_ends_it(vm, "blank interval 4 s")
    check_interval(vm, 4, "blank interval 4 s, after Space")


def run_killed(vm):
    """SIGKILL: nothing of lamp runs at its end, so nothing it changed can be put back."""
    what = "SIGKILL"
    if not lamp_settled(vm, what):
        return
    match = run_then_read(vm, f"kill -KILL {lamp_pid(vm)}", rb"\x1dend (\d+) ")
    if report(match is not None, f"{what}: lamp ended within {END_TIMEOUT} s"):
        status = int(match.group(1))
        report(status == 128 + 9, f"{what}: status 137 (got {status})")
    # The raw modes a kill leaves, put right for the runs after.
    vm.agent.run("stty -F /dev/tty1 sane")
    check_interval(vm, 120, what)


def tty2_shows_banner(vm, timeout=10):
    """Whether the banner's first line comes up in tty2's text (the kernel's /dev/vcs2)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if vm.agent.run(f"grep -qF {shlex.quote(NAME)} /dev/vcs2")[0] == 0:
            return True
        time.sleep(0.25)
    return False


def check_blanks_again(vm, seconds, what):
    """The screen goes black within the interval (and a margin) of no typing."""
    deadline = time.monotonic() + seconds + 4
    while time.monotonic() < deadline:
        if linux_vm.top_left_lit(vm.screendump()) is None:
            report(True, f"{what}: the console blanked again")
            return
        time.sleep(0.5)
    report(False, f"{what}: the console blanked again (still lit {seconds + 4} s on)")


def run_two_consoles(vm, first):
    """lamp on tty1 (shown) and on tty2, ended `first` first: tty1's by Space, tty2's by
    SIGTERM. The interval stays the 4 s of the boot through both ends."""
    what = f"two consoles, {first} ended first"
    display = Display(vm)
    if start_lamp(vm, display, what) is None:
        return
    vm.agent.run("on-tty2")
    if not report(tty2_shows_banner(vm), f"{what}: the banner shows on tty2 too"):
        vm.agent.run(f"kill -TERM {lamp_pid(vm, '/dev/tty2')}")
        vm.sendkey("spc", 30)
        return

    def end_tty1():
        vm.sendkey("spc", 30)
        ended = wait_end(vm, f"{what}, tty1")
        if ended:
            report(ended[0] == 0, f"{what}: tty1's status 0 (got {ended[0]})")

    def end_tty2():
        match = run_then_read(vm, f"kill -TERM {lamp_pid(vm, '/dev/tty2')}",
                              rb"\x1dtty2 (\d+)\n")
        if report(match is not None, f"{what}: tty2's lamp ended within {END_TIMEOUT} s"):
            status = int(match.group(1))
            report(status == 128 + 15, f"{what}: tty2's status 143 (got {status})")

    ends = {"tty1": end_tty1, "tty2": end_tty2}
    for tty in (first, "tty2" if first == "tty1" else "tty1"):
        ends[tty]()
        check_interval(vm, 4, f"{what}, after {tty}'s end")
    check_blanks_again(vm, 4, what)


def run_framebuffer(vm, what, size, placements, end, interval):
    """On the framebuffer console of `size` (columns, rows), booted with a blank interval
    of `interval` seconds: the first `placements` placements, each in its colours with
    every other cell black and no cursor in any of four screendumps (fbcon's cursor
    blinks), the console kept awake all along (with an interval of 4 s, placement 4 shows
    10 s on), the interval untouched; then the key `end` ends it with the banner kept and
    the prompt below, and the interval as it was."""
    shown = vm.console_size()
    report(shown == size, f"{what}: tty1 is {size[0]}x{size[1]} (read {shown})")
    display = Display(vm)
    if start_lamp(vm, display, what) is None:
        return
    for index, placement in enumerate(PLACEMENTS[:placements]):
        seen = display.wait_for(index, PLACEMENT_S + 2)
        if not report(seen is not None, f"{what}: placement {index + 1} {name(placement)} shows next"
                      + ("" if seen else f" (order {[i + 1 for i in display.order]})")):
            return
        display.sleep_until(seen + SETTLED)
        judge_now(vm, banner_cells(placement), f"{what}: placement {index + 1} {name(placement)}"
                  f" in its colours, every other cell black, no cursor, at"
                  f" {time.monotonic() - display.first_seen[0]:.0f} s", dumps=4)
    check_interval(vm, interval, f"{what}, while lamp shows")
    key = {"spc": "Space", "esc": "Esc"}[end]
    vm.sendkey(end, 30)
    ended = wait_end(vm, f"{what}: {key}")
    if ended:
        report(ended[0] == 0, f"{what}: {key}: status 0 (got {ended[0]})")
    check_end_screen(vm, PLACEMENTS[placements - 1], f"{what}: {key}")
    check_interval(vm, interval, f"{what}, after {key}")


def run_framebuffer_boots(kernel, initrd, work):
    """The PC's framebuffer console at its default size and at the kiosk's."""
    for append, case in (("consoleblank=4", ("framebuffer 160x50", (160, 50), 4, "spc", 4)),
                         ("consoleblank=120 video=640x400",
                          ("framebuffer 80x25", (80, 25), 2, "esc", 120))):
        vm = boot(kernel, initrd, work, append, framebuffer=True)
        if vm:
            try:
                run_framebuffer(vm, *case)
            finally:
                vm.close()


def run_arm64_boot(kernel, initrd, work):
    """The core cases on an arm64 board: its console is virtio-gpu's framebuffer."""
    vm = boot(kernel, initrd, work, "consoleblank=4 video=640x400", machine=linux_vm.ARM64)
    if vm:
        try:
            run_framebuffer(vm, "arm64", (80, 25), 4, "spc", 4)
            run_framebuffer(vm, "arm64, again", (80, 25), 1, "esc", 4)
        finally:
            vm.close()


def boot(kernel, initrd, work, append, framebuffer=None, machine=None):
    vm = linux_vm.LinuxVM(kernel, initrd, work, append=append, framebuffer=framebuffer,
                          machine=machine)
    if not vm.boot():
        failure = vm.qemu_failure()
        if failure:
            vm.close()
            skip(f"QEMU cannot run here: {failure}")
        report(False, f"boot with {append}: the machine came up ({vm.accel})")
        print(vm.kernel_log()[-2000:])
        vm.close()
        return None
    print(f"# booted {vm.machine.name}{' framebuffer' if vm.framebuffer else ''} with {append}"
          f" in {vm.booted_in:.1f} s ({vm.accel}"
          + (f", after KVM did not boot in {linux_vm.KVM_BOOT_TIMEOUT} s)" if vm.kvm_stalled else ")"),
          flush=True)
    return vm


def main():
    machine = linux_vm.machine_of(LAMP)
    if machine is None:
        skip(f"{LAMP} is a program of no machine booted here (x86-64, arm64)")
    reason = linux_vm.cannot_run_reason(machine)
    if reason:
        skip(reason)
    work = tempfile.mkdtemp(prefix="lamp-vm-")
    try:
        initrd = linux_vm.build_busybox_initramfs(
            work, programs=[LAMP], terminfo=["linux"], machine=machine,
            files={"/bin/on-tty1": ON_TTY1, "/bin/tty1-env": TTY1_ENV, "/bin/k": TYPED_AHEAD,
                   "/bin/lamp-reporting": REPORTING, "/bin/on-tty2": ON_TTY2})
        kernel = linux_vm.find_kernel(machine)
        if not machine.pc:
            run_arm64_boot(kernel, initrd, work)
            checks.exit()
        vm = boot(kernel, initrd, work, "consoleblank=120")
        if vm:
            try:
                run_sequence(vm)
                run_end(vm, "Esc", lambda: (vm.sendkey("esc", 30), 0)[1])
                # The shell says how its command ended before its prompt.
                run_end(vm, "SIGTERM",
                        lambda: (vm.agent.run(f"kill -TERM {lamp_pid(vm)}"), 128 + 15)[1],
                        lines=("Terminated", PROMPT),
                        before=lambda: check_interval(vm, 120, "while lamp shows"))
                run_last_poll(vm)
                run_fatal_stop(vm)
                run_hang_up(vm)
                run_hang_up(vm, "hang-up through /dev/tty", console="/dev/tty")
                # Someone sets one minute on another console, as `setterm --blank 1` does.
                # Each case starts from the boot's two minutes, whatever the one before left.
                set_blank_minutes(vm, 2)
                run_end(vm, "interval changed", lambda: (vm.sendkey("esc", 30), 0)[1],
                        before=lambda: set_blank_minutes(vm, 1), interval=60)
                set_blank_minutes(vm, 2)
                run_killed(vm)
                run_scroll_lock(vm)
            finally:
                vm.close()
        vm = boot(kernel, initrd, work, "consoleblank=4")
        if vm:
            try:
                run_blank_boot(vm)
                run_two_consoles(vm, "tty1")
                run_two_consoles(vm, "tty2")
            finally:
                vm.close()
        run_framebuffer_boots(kernel, initrd, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.exit()


if __name__ == "__main__":
    main()
