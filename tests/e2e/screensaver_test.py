"""lamp as the idle screen of the two terminal multiplexers, each in a real session:
GNU screen's blanker (`blankerprg lamp` with `idle N blanker`) and tmux's lock
(`set -g lock-command lamp` with `lock-after-time N`).

The multiplexer runs in the 80x25 pane of a private tmux server that stands for the
user's terminal. After the idle time the banner shows there; a key (any key under
GNU screen, which swallows it; Space or Esc under tmux) brings the user's window back
as it was, with the program's process gone, the terminal's modes as before and
nothing of the run left behind. GNU screen ends its blanker itself: it closes the
blanker's pseudo-terminal and sends it SIGHUP, which must end lamp at once, as killed
by SIGHUP (seen through strace).

    python3 tests/e2e/screensaver_test.py build-run/lamp
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
import screen  # noqa: E402
from pty_harness import Checks, wait_until  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
IDLE = 2  # seconds: short, and still time enough to read the window before it blanks
GONE_WITHIN = 1.0  # seconds from the key to the end of the program's process
FIRST_PLACEMENT = (15, 27, 8)
# A window worth recognising: colours, text, the prompt after it.
WINDOW_COMMAND = r"printf '\033[1;32mgreen\033[0m and plain\n\033[44mon blue\033[0m\n'"
SHELL = ["bash", "--norc", "--noprofile"]
checks = Checks()
report = checks.report

for tool in ("tmux", "screen", "strace"):
    if shutil.which(tool) is None:
        print(f"{tool} is not installed", file=sys.stderr)
        sys.exit(2)

# Everything of the run lives here, the servers' sockets included, and goes at the end.
work = tempfile.mkdtemp(prefix="lamp-saver-")
ENV = ["env", "-i", f"PATH={os.environ.get('PATH', '/usr/bin:/bin')}", f"HOME={work}", "LANG=C.UTF-8",
       "PS1=$ ", "HISTFILE=", "TERM=tmux-256color"]
TERMINAL = os.path.join(work, "terminal.sock")


def tmux(socket, *arguments):
    return subprocess.run(["tmux", "-S", socket, *arguments], capture_output=True, text=True).stdout


def terminal(*arguments):
    """A command to the tmux server that plays the user's terminal; its output."""
    return tmux(TERMINAL, *arguments)


def pane(format_text):
    return terminal("display-message", "-p", "-t", "user", format_text).strip()


def start_terminal(command):
    """The user's terminal: an 80x25 pane running the command, in an empty environment."""
    config = os.path.join(work, "terminal.conf")
    with open(config, "w") as f:
        f.write("set -g status off\nset -g default-terminal tmux-256color\n")
    subprocess.run(["tmux", "-S", TERMINAL, "-f", config, "new-session", "-d", "-s", "user",
                    "-x", "80", "-y", "25", shlex.join(ENV + command)], check=True)


def shown(styled=False):
    return terminal("capture-pane", "-p", *(["-e"] if styled else []), "-t", "user")


def at_prompt():
    return shown().rstrip().endswith("$")


def modes():
    return subprocess.run(["stty", "-F", pane("#{pane_tty}"), "-g"], capture_output=True,
                          text=True).stdout.strip()


def lamps_in_terminal():
    """The lamp processes running under the terminal's pane."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        fields = text.rsplit(")", 1)[1].split()
        if fields[0] != "Z":
            parents[int(entry)] = int(fields[1])
            names[int(entry)] = text[text.index("(") + 1:text.rindex(")")]
    root = int(pane("#{pane_pid}") or 0)

    def under(pid):
        while pid > 1:
            if pid == root:
                return True
            pid = parents.get(pid, 0)
        return False

    return [pid for pid, name in names.items() if name == "lamp" and under(pid)]


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Window:
    """The user's window as the terminal shows it, and the terminal's modes."""

    def __init__(self):
        self.text = shown(styled=True)
        self.cursor = pane("#{cursor_x},#{cursor_y}")
        self.modes = modes()

    def back(self):
        return shown(styled=True) == self.text and pane("#{cursor_x},#{cursor_y}") == self.cursor


def show_window(what):
    """Types the window's command and reads the window at once, before the idle time
    is up; the window and the time of the last key."""
    terminal("send-keys", "-t", "user", "-l", WINDOW_COMMAND)
    terminal("send-keys", "-t", "user", "Enter")
    typed = time.monotonic()
    if not wait_until(IDLE / 2, lambda: "on blue" in shown() and at_prompt()):
        report(False, f"{what}: the window's command did not show within {IDLE / 2} s")
        return None, typed
    return Window(), typed


def check_banner_comes(what, typed):
    """The first placement in the terminal once the idle time is up; lamp's pid."""
    came = wait_until(IDLE + 5, lambda: screen.NAME in shown())
    after = time.monotonic() - typed
    if not report(came and after >= IDLE - 0.1,
                  f"{what}: the banner shows {after:.1f} s after the last key (idle time {IDLE} s)"):
        return None
    screen.check_banner(screen.parse(shown(styled=True)), *FIRST_PLACEMENT, "256", report)
    pids = lamps_in_terminal()
    report(len(pids) == 1, f"{what}: one lamp process under the terminal (found {pids})")
    return pids[0] if len(pids) == 1 else None


def check_window_back(what, window, pid, key_sent):
    gone = wait_until(GONE_WITHIN, lambda: not running(pid))
    report(gone, f"{what}: the program's process gone {1000 * (time.monotonic() - key_sent):.0f} ms"
           f" after the key (at most {GONE_WITHIN * 1000:.0f})")
    if not gone:
        os.kill(pid, signal.SIGKILL)  # nothing may outlive the test
    back = wait_until(2, window.back)
    report(back, f"{what}: the user's window back as it was, the cursor at {window.cursor}"
           + ("" if back else f"\n--- before\n{window.text}--- now\n{shown(styled=True)}"))
    report(modes() == window.modes, f"{what}: the terminal's modes as before")
    left = lamps_in_terminal()
    report(not left, f"{what}: no lamp process left (found {left})")


def trace_end(pid, trace):
    """strace on the program, to see how it ends; None when it cannot attach."""
    tracer = subprocess.Popen(["strace", "-p", str(pid), "-e", "trace=none", "-o", trace],
                              stderr=subprocess.DEVNULL)

    def attached():
        try:
            with open(f"/proc/{pid}/status") as f:
                return any(line.split()[:1] == ["TracerPid:"] and line.split()[1] != "0" for line in f)
        except OSError:
            return False

    if wait_until(3, attached):
        return tracer
    tracer.kill()
    tracer.wait()
    return None


def gnu_screen():
    print(f"# GNU screen: blankerprg lamp, idle {IDLE} blanker; any key ends it", flush=True)
    screens = os.path.join(work, "screens")
    os.mkdir(screens, 0o700)
    screenrc = os.path.join(work, "screenrc")
    with open(screenrc, "w") as f:
        f.write(f"startup_message off\nblankerprg {LAMP}\nidle {IDLE} blanker\n")
    no_system_rc = os.path.join(work, "no-screenrc")
    open(no_system_rc, "w").close()
    screen_env = {"SCREENDIR": screens, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    start_terminal([f"SCREENDIR={screens}", f"SYSSCREENRC={no_system_rc}", "screen", "-S", "saver",
                    "-c", screenrc, *SHELL])
    try:
        if not report(wait_until(5, at_prompt), "GNU screen: the shell's prompt in screen's window"):
            return
        window, typed = show_window("GNU screen")
        pid = window and check_banner_comes("GNU screen", typed)
        if not pid:
            return
        trace = os.path.join(work, "blanker.trace")
        tracer = trace_end(pid, trace)
        report(tracer is not None, "GNU screen: strace attached to the blanker")
        key_sent = time.monotonic()
        terminal("send-keys", "-t", "user", "-l", "q")
        # The window's comparison holds that screen swallowed the key: the command line
        # is still empty.
        check_window_back("GNU screen", window, pid, key_sent)
        if tracer:
            try:
                tracer.wait(2)
            except subprocess.TimeoutExpired:
                tracer.terminate()  # strace lets go of a program it still traces
                tracer.wait()
            with open(trace) as f:
                lines = f.read().splitlines()
            report(lines[-1:] == ["+++ killed by SIGHUP +++"],
                   f"GNU screen: the blanker ended as killed by SIGHUP (strace: {lines[-3:]})")
    finally:
        # A screen whose terminal goes away detaches and lives on: it is told to quit.
        listed = subprocess.run(["screen", "-ls"], env=screen_env, capture_output=True, text=True).stdout
        server = [int(word.split(".")[0]) for word in listed.split() if word.endswith(".saver")]
        subprocess.run(["screen", "-S", "saver", "-X", "quit"], env=screen_env, capture_output=True)
        terminal("kill-server")
        report(server and wait_until(3, lambda: not running(server[0])),
               f"GNU screen: its server {server} quit, nothing left running")


def tmux_lock():
    inner = os.path.join(work, "inner.sock")
    config = os.path.join(work, "inner.conf")
    with open(config, "w") as f:
        f.write(f"set -g status off\nset -g lock-command {shlex.quote(LAMP)}\nset -g lock-after-time {IDLE}\n")
    start_terminal(["tmux", "-S", inner, "-f", config, "new-session", *SHELL])
    server = None
    try:
        if not report(wait_until(5, at_prompt), "tmux: the shell's prompt in tmux's window"):
            return
        server = int(tmux(inner, "display-message", "-p", "#{pid}").strip() or 0)
        # The second lock runs lamp between two records of the terminal's modes and
        # keeps its status: what lamp found and what it left, beside tmux's own.
        record = os.path.join(work, "lock")
        recorded = (f"stty -g >{record}.before; {shlex.quote(LAMP)}; echo $? >{record}.status; "
                    f"stty -g >{record}.after")
        for key, command in (("Space", None), ("Escape", recorded)):
            what = f"tmux, {key}"
            print(f"# tmux: lock-command {'lamp' if command is None else 'lamp between records'}, "
                  f"lock-after-time {IDLE}; {key} ends it", flush=True)
            if command:
                tmux(inner, "set", "-g", "lock-command", command)
            window, typed = show_window(what)
            pid = window and check_banner_comes(what, typed)
            if not pid:
                return
            key_sent = time.monotonic()
            terminal("send-keys", "-t", "user", key)
            check_window_back(what, window, pid, key_sent)
            if command:
                files = {}
                for name in ("before", "status", "after"):
                    with open(f"{record}.{name}") as f:
                        files[name] = f.read().strip()
                report(files["status"] == "0", f"{what}: exit status 0 (got {files['status']})")
                report(files["before"] and files["after"] == files["before"],
                       f"{what}: lamp left the terminal's modes as it found them")
    finally:
        tmux(inner, "kill-server")
        terminal("kill-server")
        report(server and wait_until(3, lambda: not running(server)),
               f"tmux: its server {server} gone, nothing left running")


started = time.monotonic()
try:
    gnu_screen()
    tmux_lock()
finally:
    shutil.rmtree(work, ignore_errors=True)
print(f"# {time.monotonic() - started:.1f} s", flush=True)
checks.exit()
