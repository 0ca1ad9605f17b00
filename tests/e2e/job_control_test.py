"""lamp as a job of real interactive shells (bash, zsh and dash, whose job control puts
the terminal's modes back each in its own way), in the 80x25 pane of a private tmux
server:

- stopped from outside (SIGSTOP, which no program can catch), then `fg`: the shell has
  put its own modes back meanwhile, so the run's modes must be back before the keyboard
  is read again; the placements go on, and Space ends it at once;
- started in the background (`lamp &`, which stops on SIGTTOU before it changes the
  terminal), then `kill %1`: SIGTERM ends it within a second with nothing drawn, the
  terminal as it was;
- stopped and continued from outside, then `fg`: the end puts back the modes found at
  the start, not the shell's line editor's found at the continue;
- under `stty tostop`, stopped, `bg`, then `kill %1`: it ends;
- a continue that comes while a stop puts a held terminal back: it goes on.

    python3 tests/e2e/job_control_test.py build-run/lamp
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import Checks, emulated, wait_until  # noqa: E402
from screen import NAME  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
END_WITHIN = 1.0  # seconds, from the key or the signal to the end of the process
PLACEMENT = 3.0  # seconds
SHELLS = {
    "bash": ["bash", "--norc", "--noprofile", "-i"],
    "zsh": ["zsh", "-f", "-i"],
    "dash": ["dash", "-i"],
}
checks = Checks()
report = checks.report

missing = [tool for tool in ("tmux", *(argv[0] for argv in SHELLS.values())) if shutil.which(tool) is None]
if missing:
    print(f"not installed: {' '.join(missing)} (tools/install-deps.sh brings them)", file=sys.stderr)
    sys.exit(2)

work = tempfile.mkdtemp(prefix="lamp-jobs-")
sockets = []  # one tmux server per case, so that none meets the last one's exit
ENV = ["env", "-i", f"PATH={os.environ.get('PATH', '/usr/bin:/bin')}", f"HOME={work}", "LANG=C.UTF-8",
       "PS1=$ ", "HISTFILE=", "TERM=tmux-256color"]
LAMP_COMMAND = shlex.join(emulated([LAMP]))


def tmux(*arguments, socket=None):
    return subprocess.run(["tmux", "-S", socket or sockets[-1], *arguments], capture_output=True,
                          text=True).stdout


def screen_text():
    return tmux("capture-pane", "-p", "-t", "job")


def type_line(line):
    tmux("send-keys", "-t", "job", "-l", line)
    tmux("send-keys", "-t", "job", "Enter")


def state(pid):
    """The process's state letter (R, S, T, ...), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None


def gone(pid):
    return state(pid) in (None, "Z", "X")


def child_of(parent):
    """The shell's one child: the job (under an emulator, the emulator running lamp)."""
    try:
        with open(f"/proc/{parent}/task/{parent}/children") as children:
            pids = children.read().split()
    except FileNotFoundError:
        return None
    return int(pids[0]) if pids else None


def start_shell(name):
    if sockets:
        tmux("kill-server")
    sockets.append(os.path.join(work, f"tmux-{len(sockets)}.sock"))
    subprocess.run(["tmux", "-S", sockets[-1], "-f", "/dev/null", "new-session", "-d", "-s", "job", "-x", "80",
                    "-y", "25", *ENV, *SHELLS[name]], check=True)
    shell = int(tmux("display-message", "-p", "-t", "job", "#{pane_pid}").strip())
    if not wait_until(5, lambda: "$" in screen_text()):
        report(False, f"{name}: the shell's prompt did not show")
        return None
    return shell


def placement_changes(within):
    """Whether the banner moves (a new placement) within the seconds given."""
    first = screen_text()
    return wait_until(within, lambda: NAME in screen_text() and screen_text() != first, interval=0.1)


def pane_modes():
    """The pane's terminal modes as tcgetattr gives them."""
    fd = os.open(tmux("display-message", "-p", "-t", "job", "#{pane_tty}").strip(), os.O_RDWR | os.O_NOCTTY)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


def ended_within(what, job, cause, sent):
    ended = wait_until(END_WITHIN, lambda: gone(job))
    report(ended, f"{what}: {cause} ends it within {END_WITHIN:.0f} s"
           + (f" ({(time.monotonic() - sent) * 1000:.0f} ms)" if ended else f" (state {state(job)})"))
    if not ended:
        os.kill(job, signal.SIGKILL)
    return ended


def lamp_in_shell(name, what, first=lambda: None):
    """lamp run by a fresh shell of that name, after `first()`: (lamp's pid once the
    banner shows, or None; what `first` gave)."""
    shell = start_shell(name)
    if shell is None:
        return None, None
    given = first()
    type_line(LAMP_COMMAND)
    if not report(wait_until(5, lambda: NAME in screen_text()), f"{what}: the banner shows"):
        return None, given
    return child_of(shell), given


def stopped_from_outside_then_fg(name):
    what = f"{name}: SIGSTOP from outside, then fg"
    job, _ = lamp_in_shell(name, what)
    if job is None:
        return
    os.kill(job, signal.SIGSTOP)
    if name == "dash":
        # dash puts no modes back after a stop: its own read of the raw terminal finds
        # the end of the input and it leaves. The stopped job must not stay behind.
        ended_within(what, job, "the shell leaving", time.monotonic())
        return
    report(wait_until(5, lambda: state(job) == "T"), f"{what}: the job stopped")
    # The shell takes the terminal back and sets its own modes; give it the moment.
    time.sleep(0.5)
    type_line("fg")
    report(wait_until(5, lambda: state(job) not in ("T", "t")), f"{what}: the job continued")
    report(placement_changes(2 * PLACEMENT + 1), f"{what}: the placements go on after the continue")
    tmux("send-keys", "-t", "job", "Space")
    ended_within(what, job, "Space", time.monotonic())


def command_modes(name, step):
    """The terminal's modes as the shell's next command finds them (stty -g), which the
    shell's line editor hides from a look at the terminal between commands."""
    path = os.path.join(work, f"{name}-{step}-modes")
    type_line(f"stty -g > {path}")
    wait_until(5, lambda: os.path.exists(path) and os.path.getsize(path) > 0)
    try:
        with open(path) as f:
            return f.read().strip()
    finally:
        os.unlink(path)


def background_then_kill(name):
    what = f"{name}: lamp &, then kill %1"
    shell = start_shell(name)
    if shell is None:
        return
    type_line("echo before")
    wait_until(5, lambda: "before" in screen_text().replace("echo before", ""))
    commands_found = command_modes(name, "before")
    type_line(LAMP_COMMAND + " &")
    if not report(wait_until(5, lambda: child_of(shell) is not None and state(child_of(shell)) == "T"),
                  f"{what}: the background job stops on its way to the terminal"):
        return
    job = child_of(shell)
    time.sleep(0.3)
    modes_before = pane_modes()  # the shell's, as it reads its next line
    type_line("kill %1")
    sent = time.monotonic()
    if name == "dash":
        # dash's kill sends SIGTERM alone, and a stopped process cannot act on it until
        # it is continued: `fg` continues it, and the end must come at once then.
        time.sleep(0.5)
        report(state(job) == "T", f"{what}: dash sends no SIGCONT, the job stays stopped (state {state(job)})")
        type_line("fg")
        sent = time.monotonic()
    if not ended_within(what, job, "SIGTERM", sent):
        return
    time.sleep(0.5)
    shown = screen_text()
    report(NAME not in shown and "before" in shown,
           f"{what}: nothing drawn, the shell's lines kept (screen {shown.strip().splitlines()[-3:]})")
    report(pane_modes() == modes_before, f"{what}: the terminal's modes as they were")
    commands_find = command_modes(name, "after")
    report(commands_find == commands_found,
           f"{what}: the shell's next command finds the modes it found before ({commands_find!r})")


def stopped_and_continued_from_outside(name):
    """SIGTSTP, then SIGCONT, both from outside: lamp puts the terminal back and stops,
    then, continued while the shell holds the terminal, stops again on its way to it;
    `fg` and Space end it with the modes the shell's commands had before."""
    what = f"{name}: SIGTSTP and SIGCONT from outside, then fg"
    job, commands_found = lamp_in_shell(name, what, lambda: command_modes(name, "before"))
    if job is None:
        return
    os.kill(job, signal.SIGTSTP)
    report(wait_until(5, lambda: state(job) == "T"), f"{what}: the job stopped")
    time.sleep(1.0)  # the shell's prompt and its line editor's modes
    os.kill(job, signal.SIGCONT)
    time.sleep(0.5)
    type_line("fg")
    report(placement_changes(2 * PLACEMENT + 1), f"{what}: the placements go on after fg")
    tmux("send-keys", "-t", "job", "Space")
    if not ended_within(what, job, "Space", time.monotonic()):
        return
    commands_find = command_modes(name, "after")
    report(commands_find == commands_found,
           f"{what}: the shell's next command finds the modes it found before ({commands_find!r})")


def background_with_tostop_then_kill(name):
    """Under `stty tostop` a job in the background stops at its first write: lamp,
    stopped and sent to the background with `bg`, then `kill %1`, must end there."""
    what = f"{name}: stty tostop, lamp stopped, bg, then kill %1"
    job, _ = lamp_in_shell(name, what, lambda: type_line("stty tostop"))
    if job is None:
        return
    os.kill(job, signal.SIGSTOP)
    report(wait_until(5, lambda: state(job) == "T"), f"{what}: the job stopped")
    time.sleep(0.5)
    type_line("bg")
    # Continued in the background, it stops again on its way to the terminal.
    time.sleep(1.0)
    type_line("kill %1")
    ended_within(what, job, "SIGTERM", time.monotonic())


def continued_while_putting_back(name):
    """A continue that comes while a stop puts the terminal back (output held, here by
    the pane's own flow control) undoes the stop: once output flows, lamp goes on."""
    what = f"{name}: SIGTSTP, then SIGCONT while the terminal is put back"
    job, _ = lamp_in_shell(name, what)
    if job is None:
        return
    pane = os.open(tmux("display-message", "-p", "-t", "job", "#{pane_tty}").strip(), os.O_RDWR | os.O_NOCTTY)
    try:
        termios.tcflow(pane, termios.TCOOFF)
        time.sleep(0.1)  # a frame under way meets the held output
        os.kill(job, signal.SIGTSTP)
        time.sleep(0.1)
        os.kill(job, signal.SIGCONT)
        time.sleep(0.5)
        termios.tcflow(pane, termios.TCOON)
    finally:
        os.close(pane)
    time.sleep(0.5)
    report(state(job) not in ("T", "t"), f"{what}: the job runs (state {state(job)})")
    report(placement_changes(2 * PLACEMENT + 1), f"{what}: the placements go on")
    if state(job) in ("T", "t"):
        os.kill(job, signal.SIGCONT)
    tmux("send-keys", "-t", "job", "Space")
    ended_within(what, job, "Space", time.monotonic())


try:
    for shell_name in SHELLS:
        print(f"# {shell_name}", flush=True)
        stopped_from_outside_then_fg(shell_name)
        background_then_kill(shell_name)
        if shell_name != "dash":  # dash leaves when its job stops (see above)
            stopped_and_continued_from_outside(shell_name)
    background_with_tostop_then_kill("bash")
    continued_while_putting_back("bash")
finally:
    for socket in sockets:
        tmux("kill-server", socket=socket)
    shutil.rmtree(work, ignore_errors=True)
checks.exit()
