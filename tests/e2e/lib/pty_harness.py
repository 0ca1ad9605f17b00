"""lamp (or any program) on a pseudo-terminal of its own, the way a shell runs it.

One harness for the end-to-end scripts and the benchmarks. A small session leader (a
stand-in for the shell) owns the pty as its controlling terminal and forks the program
into a process group of its own, the terminal's foreground group, so that a stop signal
really stops it and a hang-up reaches it as the shell would pass it on. The leader
reports the program's pid, then its wait status and CPU time, through a pipe.

    run = PtyRun(["build-run/lamp"], columns=80, rows=25)
    run.pump(1.0)                      # read the terminal for a second
    run.send(b" ")
    run.wait_end(5)                    # True when it ended; run.status, run.cpu
    run.screen().banner()              # what the terminal shows, via screen.Terminal

Every read of the terminal is kept with its time (`chunks`), so a test can tell when a
byte, a sequence or a placement first appeared.
"""
import errno
import fcntl
import os
import resource
import select
import shlex
import shutil
import signal
import socket
import struct
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import screen  # noqa: E402

WRITE_SYSCALL = {"x86_64": 1, "aarch64": 64}.get(os.uname().machine)
# Default environment of a run: no configuration of the caller leaks in.
BASE_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "TERM": "xterm-256color"}


# A cross build's tests are handed the emulator that runs its binaries (qemu-user, say)
# in LAMP_EMULATOR; it is put in front of any program built for another machine, since
# the kernel may not know how to start one (binfmt_misc).
EMULATOR = shlex.split(os.environ.get("LAMP_EMULATOR", ""))


def elf_machine(path):
    """The ELF header's machine field of the file, or None for a file that is not ELF."""
    try:
        with open(path, "rb") as program:
            header = program.read(20)
    except OSError:
        return None
    return header[18:20] if header[:4] == b"\x7fELF" and len(header) == 20 else None


def emulated(argv):
    """argv with the emulator in front when its program is for another machine."""
    machine = elf_machine(argv[0])
    if EMULATOR and machine is not None and machine != elf_machine(sys.executable):
        return [shutil.which(EMULATOR[0]) or EMULATOR[0], *EMULATOR[1:], *argv]
    return argv


class Checks:
    """One printed line per check and a count of failures, as tests/e2e/lib/check.sh."""

    def __init__(self):
        self.failures = 0

    def report(self, ok, text):
        print(("ok   " if ok else "FAIL ") + text, flush=True)
        self.failures += 0 if ok else 1
        return ok

    def exit(self):
        sys.exit(1 if self.failures else 0)


def wait_until(seconds, condition, interval=0.02, pause=None):
    """Polls the condition until it holds or the seconds are up, and asks it once more
    then; between polls it sleeps the interval, or calls `pause`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= deadline:
            return condition()
        if pause:
            pause()
        else:
            time.sleep(interval)
    return True


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def open_terminal(columns=80, rows=25):
    """A new pseudo-terminal of that size: (the harness's side, the program's side)."""
    master, slave = os.openpty()
    set_size(slave, columns, rows)
    return master, slave


class PtyRun:
    """One program on a fresh pty.

    `stdin`, `stdout`, `stderr`: "tty", "closed", "pipe" (an open pipe that nobody
    writes to or reads from; `pipe_size` shrinks it), "socket" (the same with a Unix
    stream socket, which cannot be opened again through /proc), "devnull", a bytes
    object (input only: a pipe holding those bytes, then its end) or a path (opened for
    writing, or for reading as input). `modes`: a function given the terminal's modes
    (as termios.tcgetattr returns them) that changes them before the start, as stty
    would; `modes_before` are then those. `ctty`: the pty is the session's controlling terminal and the
    program its foreground job. `keep_terminal`: the harness holds the pty's terminal
    side open too (modes stay readable after the end; the master never reads EIO).
    `limits`: {resource.RLIMIT_*: value} set in the program before exec. `typed_ahead`:
    bytes waiting in the terminal's input before the program starts."""

    def __init__(self, argv, columns=80, rows=25, env=None, stdin="tty", stdout="tty",
                 stderr="tty", ctty=True, keep_terminal=True, limits=None, pipe_size=None,
                 base_env=BASE_ENV, typed_ahead=b"", modes=None):
        self.master, slave = open_terminal(columns, rows)
        if modes:
            changed = termios.tcgetattr(slave)
            modes(changed)
            termios.tcsetattr(slave, termios.TCSANOW, changed)
        self.modes_before = termios.tcgetattr(slave)
        if typed_ahead:
            os.write(self.master, typed_ahead)
        self.keep = []  # the harness's ends of pipes, and files, closed by close()
        self.pipes = {}  # name: the harness's end of that stream's pipe
        self.pipe_write_ends = {}
        child_fds = {}
        closing = []
        for fd, (name, how) in enumerate((("stdin", stdin), ("stdout", stdout), ("stderr", stderr))):
            if how == "tty":
                child_fds[fd] = slave
            elif how == "closed":
                closing.append(fd)
            elif how == "devnull":
                child_fds[fd] = os.open(os.devnull, os.O_RDONLY if fd == 0 else os.O_WRONLY)
                self.keep.append(child_fds[fd])
            elif how == "socket":
                theirs, ours = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
                for end in (theirs, ours):
                    end.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, pipe_size or 4096)
                    end.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, pipe_size or 4096)
                child_fds[fd] = theirs.detach()
                self.pipes[name] = ours.detach()
                self.keep += [child_fds[fd], self.pipes[name]]
                self.pipe_write_ends[name] = child_fds[fd]
            elif how == "pipe" or isinstance(how, bytes):
                read_end, write_end = os.pipe()
                if pipe_size:
                    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, pipe_size)
                child_fds[fd], ours = (read_end, write_end) if fd == 0 else (write_end, read_end)
                if isinstance(how, bytes):
                    os.write(write_end, how)
                    os.close(write_end)
                    self.keep.append(read_end)
                else:
                    self.keep += [read_end, write_end]
                    self.pipe_write_ends[name] = write_end
                self.pipes[name] = ours
            else:
                flags = os.O_RDONLY if fd == 0 else os.O_WRONLY | os.O_CREAT | os.O_TRUNC
                child_fds[fd] = os.open(how, flags, 0o644)
                self.keep.append(child_fds[fd])
        env = {**base_env, **(env or {})}
        self.argv = [os.fspath(a) for a in argv]
        if "/" not in self.argv[0]:
            self.argv[0] = shutil.which(self.argv[0], path=env.get("PATH")) or self.argv[0]
        self.argv = emulated(self.argv)
        report_read, report_write = os.pipe()
        leader = os.fork()
        if leader == 0:
            self._lead(slave, report_write, child_fds, closing, ctty, env, limits or {})
        os.close(report_write)
        self.leader = leader
        self.reports = report_read
        self.report_text = b""
        self.slave = slave if keep_terminal else None
        if not keep_terminal:
            os.close(slave)
        pid = self._report_line(10)
        if pid is None:
            raise RuntimeError(f"{self.argv[0]}: the session leader did not report a pid")
        self.pid = int(pid)
        self.started = time.monotonic()  # about when the program's exec begins
        # Readable once the program has ended, for the time of its end: the leader's
        # report comes a pipe write later. A program that ends at once may be reaped
        # before this: its end is then about now.
        self.ended_at = None
        try:
            self.pidfd = os.pidfd_open(self.pid)
        except ProcessLookupError:
            self.pidfd = None
            self.ended_at = time.monotonic()
        self.output = bytearray()
        self.chunks = []  # (monotonic seconds, offset of the chunk's first byte)
        self.open = True  # False once the master read gives EIO: every terminal side closed
        self.status = None  # exit code, or minus the signal number (as subprocess)
        self.cpu = None  # user + system seconds, from wait4
        self._found = {}

    # --- the session leader, in the forked child: never returns
    def _lead(self, slave, report, child_fds, closing, ctty, env, limits):
        try:
            # Only what this run needs: a descriptor of another run (its master, say)
            # held here would keep that run's terminal from ever hanging up.
            needed = sorted({0, 1, 2, slave, report, *child_fds.values()})
            for low, high in zip(needed, needed[1:] + [1024]):
                os.closerange(low + 1, high)
            os.setsid()
            if ctty:
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            child = os.fork()
            if child == 0:
                self._exec(slave, child_fds, closing, ctty, env, limits)
            # As a shell does, both sides set the job's group: the child first, so a child
            # that has already run exec (EACCES here) is in its group.
            try:
                os.setpgid(child, child)
            except PermissionError:
                pass
            os.write(report, f"{child}\n".encode())
            # As a shell does: a hang-up of the terminal is passed on to the job. The
            # kernel wakes the terminal's readers before it signals the session leader,
            # so a job that ends on the hang-up by itself may be reaped by then: nothing
            # is left to pass it on to, and the report must still be written.
            def pass_on_hang_up(*_):
                try:
                    os.killpg(child, signal.SIGHUP)
                except ProcessLookupError:
                    pass

            signal.signal(signal.SIGHUP, pass_on_hang_up)
            while True:
                try:
                    _, status, usage = os.wait4(child, 0)
                    break
                except ChildProcessError:
                    os._exit(1)
            os.write(report, f"{status} {usage.ru_utime + usage.ru_stime}\n".encode())
        finally:
            os._exit(0)

    def _exec(self, slave, child_fds, closing, ctty, env, limits):
        try:
            os.setpgid(0, 0)
            if ctty:
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.tcsetpgrp(slave, os.getpid())
            # Python ignores these two; an ignored signal stays ignored across exec.
            for number in (signal.SIGPIPE, signal.SIGXFSZ, signal.SIGTTOU, signal.SIGHUP):
                signal.signal(number, signal.SIG_DFL)
            signal.pthread_sigmask(signal.SIG_SETMASK, [])
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # no core files of ended runs
            # Moved above 2 first, so that one dup2 cannot overwrite another's source.
            high = {fd: os.dup(source) for fd, source in child_fds.items()}
            for fd, source in high.items():
                os.dup2(source, fd)
            for fd in closing:
                try:
                    os.close(fd)
                except OSError:
                    pass
            os.closerange(3, 1024)
            # Last: a limit of descriptors must not stop the moves above.
            for limit, value in limits.items():
                resource.setrlimit(limit, (value, value))
            os.execve(self.argv[0], self.argv, env)
        except BaseException as error:  # noqa: B902 (nothing must return into the harness)
            os.write(2, f"harness: cannot start {self.argv[0]}: {error}\n".encode())
        os._exit(127)

    def _report_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.report_text:
            left = deadline - time.monotonic()
            if left < 0 or not select.select([self.reports], [], [], max(left, 0))[0]:
                return None
            data = os.read(self.reports, 256)
            if not data:
                return None
            self.report_text += data
        line, _, self.report_text = self.report_text.partition(b"\n")
        return line.decode()

    # --- the terminal's output
    def read_ready(self, now=None):
        """One read of the master (call when select says it is readable)."""
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: every terminal side is closed
            data = b""
        if not data:
            self.open = False
            return b""
        self.chunks.append((time.monotonic() if now is None else now, len(self.output)))
        self.output += data
        return data

    def pump(self, seconds, until=lambda: False, stop_at_end=True):
        """Reads the terminal for that long, or until the condition holds (or the run
        ends, with `stop_at_end`); the condition's value."""
        deadline = time.monotonic() + seconds
        while not until():
            left = deadline - time.monotonic()
            if left <= 0 or (stop_at_end and self.ended()) or self.master is None or not self.open:
                break
            if select.select([self.master], [], [], min(left, 0.02))[0]:
                self.read_ready()
        return until()

    def pump_until(self, when):
        """Reads the terminal until the monotonic time `when`, then returns as close to
        it as the machine allows (the last moment is spun, not slept)."""
        while True:
            left = when - time.monotonic()
            if left <= 0:
                return
            if left > 0.002 and self.master is not None and self.open:
                if select.select([self.master], [], [], min(left - 0.002, 0.02))[0]:
                    self.read_ready()

    def drain(self):
        """Reads whatever the terminal holds now."""
        while self.master is not None and self.open and select.select([self.master], [], [], 0)[0]:
            self.read_ready()

    def time_of(self, offset):
        """When the byte at that offset of the output was read."""
        at = None
        for when, start in self.chunks:
            if start > offset:
                break
            at = when
        return at

    def occurrences(self, pattern):
        """Offsets of every occurrence of `pattern` in the output so far (kept between
        calls: each byte is searched once)."""
        scanned, found = self._found.get(pattern, (0, []))
        at = self.output.find(pattern, scanned)
        while at != -1:
            found.append(at)
            at = self.output.find(pattern, at + len(pattern))
        self._found[pattern] = (max(scanned, len(self.output) - len(pattern) + 1), found)
        return found

    def screen(self, columns=None, rows=None, upto=None):
        """A screen.Terminal fed with the output (up to byte `upto`)."""
        size = self.size()
        shown = screen.Terminal(columns or size[0], rows or size[1])
        shown.feed(bytes(self.output[:upto]))
        return shown

    def placements_seen(self, columns=None, rows=None):
        """[(time, (row, column, PC colour))]: each banner as it first appeared whole on
        the screen, in the order shown, fed chunk by chunk."""
        size = self.size()
        shown = screen.Terminal(columns or size[0], rows or size[1])
        seen = []
        ends = [start for _, start in self.chunks[1:]] + [len(self.output)]
        for (when, start), end in zip(self.chunks, ends):
            shown.feed(bytes(self.output[start:end]))
            banner = shown.banner()
            if banner and (not seen or seen[-1][1] != banner):
                seen.append((when, banner))
        return seen

    # --- the terminal itself
    def send(self, data):
        """Types the bytes on the terminal; the time they were written."""
        os.write(self.master, data)
        return time.monotonic()

    def resize(self, columns, rows):
        set_size(self.master, columns, rows)

    def size(self):
        fd = self.master if self.master is not None else self.slave
        rows, columns, _, _ = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, bytes(8)))
        return columns, rows

    def modes(self):
        """The terminal's modes (those of the terminal side, read through either side)."""
        return termios.tcgetattr(self.slave if self.slave is not None else self.master)

    def modes_kept(self):
        return self.modes() == self.modes_before

    def left_in_input(self):
        """What is still waiting in the terminal's input queue."""
        fd = self.slave
        modes = termios.tcgetattr(fd)
        modes[3] &= ~(termios.ICANON | termios.ECHO)
        modes[6][termios.VMIN], modes[6][termios.VTIME] = 0, 0
        termios.tcsetattr(fd, termios.TCSANOW, modes)
        try:
            return os.read(fd, 1024)
        except BlockingIOError:
            return b""

    def hang_up(self):
        """Closes both sides of the pty, as a terminal emulator that went away."""
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None
        self.open = False

    # --- the process
    def signal(self, number):
        """Sends the signal, unless the program has ended already."""
        try:
            os.kill(self.pid, number)
        except ProcessLookupError:
            pass
        return time.monotonic()

    def state(self):
        """The process state letter of /proc (R, S, T, ...), "gone" once reaped."""
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0]
        except (FileNotFoundError, ProcessLookupError):
            return "gone"

    def in_write(self, fd=None):
        """True while the process sleeps inside write(2) (on that descriptor)."""
        try:
            with open(f"/proc/{self.pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return False
        if not fields or fields[0] in ("running", "-1") or int(fields[0]) != WRITE_SYSCALL:
            return False
        return fd is None or int(fields[1], 16) == fd

    def output_blocked(self):
        """True when the program's standard output cannot take a byte more: the pipe
        is full, or the terminal accepts nothing (full, or its output suspended)."""
        fd = self.pipe_write_ends.get("stdout", self.slave)
        return not select.select([], [fd], [], 0)[1]

    def wait_until(self, seconds, condition, read=True):
        """Polls the condition (reading the terminal meanwhile, when `read`)."""
        return wait_until(seconds, condition, 0.005,
                          (lambda: self.pump(0.005, stop_at_end=False)) if read else None)

    def ended(self):
        """True once the program has ended (its status and CPU time then known)."""
        if self.ended_at is None and select.select([self.pidfd], [], [], 0)[0]:
            self.ended_at = time.monotonic()
        if self.status is None and select.select([self.reports], [], [], 0)[0]:
            if self.ended_at is None:
                self.ended_at = time.monotonic()
            line = self._report_line(1)
            if line:
                status, cpu = line.split()
                self.status = os.waitstatus_to_exitcode(int(status))
                self.cpu = float(cpu)
                os.waitpid(self.leader, 0)
        return self.status is not None

    def wait_end(self, seconds, read=True, kill=True):
        """True when the program ended within that long (reading the terminal
        meanwhile, when `read`, and whatever it holds at the end); killed otherwise,
        when `kill`."""
        deadline = time.monotonic() + seconds
        while not self.ended():
            left = deadline - time.monotonic()
            if left <= 0:
                break
            wait_on = [self.reports] + ([self.pidfd] if self.ended_at is None else []) + ([self.master] if read and self.master is not None and self.open else [])
            ready = select.select(wait_on, [], [], min(left, 0.02))[0]
            if self.pidfd in ready:
                self.ended_at = time.monotonic()
            if self.master in ready:
                self.read_ready()
        if self.ended():
            if read:
                self.drain()
            return True
        if kill:
            self.kill()
        return False

    def kill(self):
        """SIGKILL to the program, which is then reaped; status "killed"."""
        if self.ended():
            return
        try:
            os.kill(self.pid, signal.SIGKILL)
            if self.state() == "T":
                os.kill(self.pid, signal.SIGCONT)
        except ProcessLookupError:
            pass
        line = self._report_line(10)
        if line:
            self.cpu = float(line.split()[1])
        os.waitpid(self.leader, 0)
        self.status = "killed"

    def cpu_now(self):
        """CPU seconds used so far, from /proc (clock ticks)."""
        fields = open(f"/proc/{self.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def proc_sample(self):
        """(monotonic s, CPU s from stat, CPU s from schedstat, context switches,
        VmRSS kB, VmHWM kB) of the running program."""
        pid = self.pid
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        cpu_ticks = int(fields[11]) + int(fields[12])
        with open(f"/proc/{pid}/schedstat") as f:
            runtime_ns = int(f.read().split()[0])
        values = {}
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                values[key] = rest.split()[0] if rest.split() else ""
        switches = int(values["voluntary_ctxt_switches"]) + int(values["nonvoluntary_ctxt_switches"])
        return (time.monotonic(), cpu_ticks / os.sysconf("SC_CLK_TCK"), runtime_ns / 1e9, switches,
                int(values["VmRSS"]), int(values["VmHWM"]))

    def close(self):
        """Kills the program if it still runs and closes every descriptor of the run."""
        if not self.ended():
            self.kill()
        for fd in [self.master, self.slave, self.reports, self.pidfd] + self.keep:
            if fd is not None:
                try:
                    os.close(fd)
                except OSError as error:
                    if error.errno != errno.EBADF:
                        raise
        self.master = self.slave = self.reports = self.pidfd = None
        self.keep = []


def pump(runs, done, timeout):
    """Reads the terminals of several runs until done() or the timeout (seconds); True
    when done."""
    deadline = time.monotonic() + timeout
    while not done():
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        live = [run for run in runs if run.open and run.master is not None]
        if not live:
            return done()
        ready = select.select([run.master for run in live], [], [], min(left, 0.05))[0]
        now = time.monotonic()
        for run in live:
            if run.master in ready:
                run.read_ready(now)
    return True
