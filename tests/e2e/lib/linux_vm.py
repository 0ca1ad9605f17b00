"""A real Linux kernel console in a virtual machine: Debian's kernel booted by QEMU in
VGA text mode (80x25), read back through the monitor's screendump and typed at through
the emulated PC keyboard, so that the kernel's own console and keyboard driver are what
a program meets.

    kernel = find_kernel()
    initrd = build_busybox_initramfs(work, programs=["build-run/lamp"], terminfo=["linux"])
    vm = LinuxVM(kernel, initrd, work, append="consoleblank=120")
    vm.boot()                           # True once the machine is up
    vm.agent.run("cat /proc/uptime")    # (status, output) of a command in the machine
    screen = vm.screen()                # the text screen as Cells, from a screendump
    vm.sendkey("spc")
    vm.close()

The machine (`LinuxVM`):
- `kernel`, `initrd`: the files QEMU boots (`-kernel`, `-initrd`); `disk`: an optional
  raw image on a virtio disk (/dev/vda), for a whole root file system; `append`: more of
  the kernel's command line. The kernel's messages go to the second serial port, kept in
  `work/kernel.log`, and nothing of them reaches the screen; `edd=off` skips the disk
  probe that stalls some machines.
- Acceleration: KVM where /dev/kvm opens and answers, software emulation (TCG)
  otherwise, and TCG again when a KVM boot does not come up in time (a /dev/kvm that
  opens can still stall). LAMP_VM_ACCEL=tcg or kvm forces one.
- `monitor`: the QEMU monitor on a Unix socket (`Monitor.command`, `screendump`,
  `sendkey`).
- `serial`: the first serial port (the guest's /dev/ttyS0) as a byte stream on QEMU's
  standard input and output (`Serial.read_until`, `write`).
- `agent`: with the initramfs below, a shell loop in the machine reading one command a
  line from the serial port and answering with its output and status.

The screen: `screendump` writes a PPM of what the emulated VGA shows, 720x400, 9x16
pixels a cell. `read_ppm` reads it; `cells` cuts it into 25 rows of 80 `Cell`s, each
with the PC colour numbers of its foreground and background and its glyph's pixels, and
`judge` compares cells with the characters and colours expected there, every other cell
black.

How the PC palette comes out of the emulated VGA, in 8 bits a channel. The kernel's
default console colours (vt.c's default_red/grn/blu) are the CGA ones in levels 0x00,
0x55, 0xAA and 0xFF, brown being (0xAA, 0x55, 0x00). The VGA console driver loads them
into the VGA's colour table (the DAC), which holds 6 bits a channel: it writes each
level shifted right by two, so 0x00, 0x15, 0x2A and 0x3F. QEMU widens a 6-bit DAC value
v back to 8 bits as (v << 2) | (v & 1) * 3: 0x00 -> 0x00, 0x15 -> 0x57, 0x2A -> 0xA8,
0x3F -> 0xFF. So the screendump shows the PC's sixteen colours in the levels 0x00,
0x57, 0xA8, 0xFF (`vga_level`), and each pixel is one of those sixteen or no PC colour
at all. The BIOS's own text palette has the same 6-bit values, so the levels hold from
the first screen the kernel draws.

The glyphs are the VGA BIOS's 8x16 font, which the kernel's VGA console keeps: read
from the BIOS image QEMU loads (SeaBIOS's vgabios-stdvga.bin). In the 9-dot cells the
ninth column is the background, except for the line-drawing codes 0xC0-0xDF, which
repeat their eighth.
"""
import fcntl
import glob
import os
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import time

from screen import banner_segments

COLUMNS, ROWS = 80, 25
CELL_WIDTH, CELL_HEIGHT = 9, 16
VGA_BIOS = "/usr/share/seabios/vgabios-stdvga.bin"
KVM_GET_API_VERSION = 0xAE00
KVM_API_VERSION = 12
# Seconds a boot may take to reach the agent. With KVM it takes one or two; a /dev/kvm
# that stalls shows nothing at all, so the fall back to TCG comes early. TCG takes a few
# seconds, more on a loaded two-core machine.
KVM_BOOT_TIMEOUT = 6
TCG_BOOT_TIMEOUT = 120
# Once KVM has stalled here, the later machines of the run boot with TCG at once.
kvm_stalled = False


# ---------------------------------------------------------------- the palette

def vga_level(level8):
    """An 8-bit level of the kernel's table as the screendump shows it: through the
    DAC's 6 bits and QEMU's widening back to 8."""
    v = (level8 >> 2) & 0x3F
    return (v << 2) | (v & 1) * 3


# The kernel's default colours in the PC's order (blue 1, green 2, red 4), 8 bits.
KERNEL_PC_RGB = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]
SCREEN_PC_RGB = [tuple(vga_level(c) for c in rgb) for rgb in KERNEL_PC_RGB]
PC_OF_RGB = {rgb: n for n, rgb in enumerate(SCREEN_PC_RGB)}
COLOUR_NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "light grey",
                "dark grey", "light blue", "light green", "light cyan", "light red",
                "light magenta", "yellow", "bright white"]


# ---------------------------------------------------------------- the screen

def read_ppm(path):
    """(width, height, pixels) of a binary PPM (P6, 8 bits a channel); pixels is the
    raw RGB bytes, row after row."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1  # the one whitespace byte after the maximum value
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError(f"{path}: not an 8-bit P6 PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at:at + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError(f"{path}: cut short")
    return width, height, pixels


class Cell:
    """One character cell of the screen: `fg` and `bg` are PC colour numbers (None where
    the cell has no foreground pixel, or a pixel of no PC colour: then `odd` holds it);
    `bits` the 16 rows of its 9 pixels, 1 for the foreground."""

    def __init__(self, fg, bg, bits, odd=None):
        self.fg, self.bg, self.bits, self.odd = fg, bg, bits, odd

    def blank(self):
        return self.fg is None and self.odd is None

    def __repr__(self):
        return f"Cell(fg={self.fg}, bg={self.bg}, odd={self.odd})"


def cells(image):
    """The screen as ROWS lists of COLUMNS Cells. The background of a cell is the colour
    most of its pixels have (no glyph of text covers half its cell), the foreground the
    other one. A cell with a third colour, or one of no PC colour, keeps it in `odd`."""
    width, height, pixels = image
    if (width, height) != (COLUMNS * CELL_WIDTH, ROWS * CELL_HEIGHT):
        raise ValueError(f"screen of {width}x{height} pixels: not 80x25 text")
    black_cell = Cell(None, 0, (0,) * CELL_HEIGHT)
    screen = []
    for row in range(ROWS):
        line = []
        for column in range(COLUMNS):
            runs = []
            for y in range(CELL_HEIGHT):
                start = ((row * CELL_HEIGHT + y) * width + column * CELL_WIDTH) * 3
                runs.append(pixels[start:start + CELL_WIDTH * 3])
            if not any(run.strip(b"\0") for run in runs):
                line.append(black_cell)
                continue
            grid = [[tuple(run[i:i + 3]) for i in range(0, len(run), 3)] for run in runs]
            counts = {}
            for rgbs in grid:
                for rgb in rgbs:
                    counts[rgb] = counts.get(rgb, 0) + 1
            ranked = sorted(counts, key=lambda rgb: -counts[rgb])
            bg_rgb = ranked[0]
            fg_rgb = ranked[1] if len(ranked) > 1 else None
            odd = ranked[2] if len(ranked) > 2 else None
            for rgb in ranked[:2]:
                if rgb not in PC_OF_RGB:
                    odd = rgb
            bits = tuple(sum(1 << (CELL_WIDTH - 1 - x) for x, rgb in enumerate(rgbs) if rgb != bg_rgb)
                         for rgbs in grid)
            line.append(Cell(PC_OF_RGB.get(fg_rgb) if fg_rgb else None,
                             PC_OF_RGB.get(bg_rgb), bits, odd))
        screen.append(line)
    return screen


def top_left_lit(image):
    """(row, column), 1-based, of the topmost row and leftmost column holding a pixel
    that is not black; None for a black screen. Quick: for following a display."""
    width, height, pixels = image
    stride = width * 3
    top = None
    left = None
    for y in range(height):
        line = pixels[y * stride:(y + 1) * stride]
        rest = line.lstrip(b"\0")
        if not rest:
            continue
        x = (len(line) - len(rest)) // 3
        top = y if top is None else top
        left = x if left is None else min(left, x)
    if top is None:
        return None
    return top // CELL_HEIGHT + 1, left // CELL_WIDTH + 1


def load_font(path=VGA_BIOS):
    """The VGA BIOS's 8x16 font: 256 glyphs of 16 bytes, found by its letter A. None when
    the image is missing or holds no such font."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    letter_a = bytes([0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                      0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00])
    at = data.find(letter_a)
    base = at - 0x41 * 16
    if at < 0 or base < 0 or base + 256 * 16 > len(data):
        return None
    return [data[base + 16 * code:base + 16 * (code + 1)] for code in range(256)]


FONT = load_font()


def glyph_bits(code):
    """The 16 rows of 9 pixels the VGA draws for a character code, 1 for foreground."""
    rows = []
    for byte in FONT[code]:
        ninth = byte & 1 if 0xC0 <= code <= 0xDF else 0
        rows.append(byte << 1 | ninth)
    return tuple(rows)


def cursor_bits(start=13, end=14):
    """The kernel's underline cursor on a blank: rows 13 and 14 of a 16-row cell."""
    return tuple((1 << CELL_WIDTH) - 1 if start <= y <= end else 0 for y in range(CELL_HEIGHT))


def banner_cells(placement):
    """{(row, column): (character, PC colour)} of the banner at (row, column, base)."""
    row, column, base = placement
    cells = {}
    for r, c, text, colour in banner_segments(row, column, base):
        for k, character in enumerate(text):
            cells[(r, c + k)] = (character, colour)
    return cells


def screen_text(screen, row):
    """Row `row` (1-based) read back as text through the font: '?' for a glyph that is
    not a printable 7-bit character."""
    by_bits = {}
    if FONT:
        for code in range(32, 127):
            by_bits.setdefault(glyph_bits(code), chr(code))
    return "".join(" " if c.blank() else by_bits.get(c.bits, "?") for c in screen[row - 1])


def judge(screen, expected, cursor=None):
    """Problems found, as text, comparing the screen with `expected`: {(row, column):
    (character, PC foreground)}, 1-based, on black; every other cell must be black, the
    cell at `cursor` may show the underline cursor. The glyph is checked when the font
    is known, the colours always."""
    problems = []
    for r in range(ROWS):
        for c in range(COLUMNS):
            at = (r + 1, c + 1)
            cell = screen[r][c]
            if cell.odd is not None:
                problems.append(f"{at}: a pixel of no PC colour, {cell.odd}")
                continue
            if cell.bg != 0:
                problems.append(f"{at}: background {cell.bg} ({COLOUR_NAMES[cell.bg]})"
                                if cell.bg is not None else f"{at}: no background")
                continue
            want = expected.get(at)
            if want is None or want[0] == " ":
                if cell.blank():
                    continue
                if at == cursor and cell.bits == cursor_bits():
                    continue
                problems.append(f"{at}: not black (foreground {cell.fg})")
                continue
            character, fg = want
            if cell.fg != fg:
                shown = "nothing" if cell.fg is None else f"{cell.fg} ({COLOUR_NAMES[cell.fg]})"
                problems.append(f"{at}: {character!r} in {shown}, {fg} ({COLOUR_NAMES[fg]}) due")
                continue
            if FONT and cell.bits != glyph_bits(ord(character)):
                cursor_on_it = at == cursor and cell.bits == tuple(
                    g | k for g, k in zip(glyph_bits(ord(character)), cursor_bits()))
                if not cursor_on_it:
                    problems.append(f"{at}: not the glyph of {character!r}")
    return problems


def cursor_cell(screens, expected=None):
    """Where the blinking underline cursor shows in any of `screens` (1-based), on a
    cell that `expected` leaves blank; None if it showed nowhere."""
    expected = expected or {}
    under = cursor_bits()
    for screen in screens:
        for r in range(ROWS):
            for c in range(COLUMNS):
                cell = screen[r][c]
                if cell.bits == under and expected.get((r + 1, c + 1), (" ",))[0] == " ":
                    return (r + 1, c + 1)
    return None


# ---------------------------------------------------------------- the machine

def find_kernel():
    """Debian's kernel (linux-image-amd64) on this machine, the newest; None if none
    can be read."""
    kernels = sorted(glob.glob("/boot/vmlinuz-*"), key=os.path.getmtime)
    kernels = [k for k in kernels if os.access(k, os.R_OK)]
    return kernels[-1] if kernels else None


def kvm_usable():
    """Whether /dev/kvm opens and answers the API version asked of it."""
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        return fcntl.ioctl(fd, KVM_GET_API_VERSION) == KVM_API_VERSION
    except OSError:
        return False
    finally:
        os.close(fd)


def cannot_run_reason():
    """Why no machine can be booted here, or None."""
    if not shutil.which("qemu-system-x86_64"):
        return "qemu-system-x86_64 is not installed (qemu-system-x86)"
    if not find_kernel():
        return "no readable kernel in /boot (linux-image-amd64)"
    if not shutil.which("cpio"):
        return "cpio is not installed"
    if not os.path.exists(VGA_BIOS):
        return f"{VGA_BIOS} is missing (seabios)"
    return None


class Monitor:
    """The QEMU monitor (human monitor protocol) on a Unix socket."""

    PROMPT = b"(qemu) "

    def __init__(self, path, timeout=10, alive=lambda: True):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline or not alive():
                    raise
                time.sleep(0.05)
        self._read_reply(timeout)

    def _read_reply(self, timeout):
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(self.PROMPT):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise TimeoutError(f"monitor: no prompt within {timeout} s")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("monitor: the machine has gone")
            data += chunk
        return data[:-len(self.PROMPT)]

    def command(self, text, timeout=10):
        """Runs one monitor command; its reply without the echo and the prompt."""
        self.sock.sendall(text.encode() + b"\n")
        reply = self._read_reply(timeout).decode(errors="replace")
        # The monitor echoes the line with terminal escapes first.
        return reply.split("\r\n", 1)[1] if "\r\n" in reply else reply

    def screendump(self, path):
        self.command(f"screendump {path}")
        return read_ppm(path)

    def sendkey(self, key, hold_ms=None):
        """One key through the emulated PC keyboard: QEMU's key names (spc, esc, a,
        ctrl-c, f1, up, ret, alt-x ...), held `hold_ms` (QEMU's default 100)."""
        self.command(f"sendkey {key}" + (f" {hold_ms}" if hold_ms else ""))

    def close(self):
        self.sock.close()


class Serial:
    """The machine's first serial port as a byte stream (QEMU's standard input and
    output). Everything it sent is kept in `received`."""

    def __init__(self, to_machine, from_machine):
        self.to_machine, self.from_machine = to_machine, from_machine
        os.set_blocking(from_machine, False)
        self.received = b""
        self.seen = 0  # how far read_until has taken `received`

    def write(self, data):
        os.write(self.to_machine, data)

    def pump(self, timeout):
        """Takes what arrives within `timeout` seconds; False once the machine has gone."""
        if not select.select([self.from_machine], [], [], max(timeout, 0))[0]:
            return True
        try:
            chunk = os.read(self.from_machine, 65536)
        except BlockingIOError:
            return True
        self.received += chunk
        return bool(chunk)

    def read_until(self, pattern, timeout):
        """The regex match of `pattern` (bytes) in what came after the last match, waiting
        up to `timeout` seconds; None if it did not come."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.received, self.seen)
            if match:
                self.seen = match.end()
                return match
            left = deadline - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.5)):
                return None


class Agent:
    """Commands run by the shell loop of `build_busybox_initramfs` in the machine: each
    line sent is run by `eval`, and its output and status come back on the serial port."""

    END = rb"\x1e(\d+)\n"

    def __init__(self, serial):
        self.serial = serial

    def run(self, command, timeout=20):
        """(status, output) of a shell command in the machine; (None, output so far) when
        it did not finish in `timeout` seconds."""
        start = len(self.serial.received)
        self.serial.seen = max(self.serial.seen, start)
        self.serial.write(command.encode() + b"\n")
        match = self.serial.read_until(self.END, timeout)
        if not match:
            return None, self.serial.received[start:].decode(errors="replace")
        return int(match.group(1)), self.serial.received[start:match.start()].decode(errors="replace")


class LinuxVM:
    def __init__(self, kernel, initrd, work, disk=None, append="", memory_mb=256, accel=None):
        self.kernel, self.initrd, self.work, self.disk = kernel, initrd, work, disk
        self.append, self.memory_mb = append, memory_mb
        self.accel = (accel or os.environ.get("LAMP_VM_ACCEL")
                      or ("kvm" if kvm_usable() and not kvm_stalled else "tcg"))
        self.process = None
        self.monitor = None
        self.serial = None
        self.agent = None
        self.dumps = 0
        self.log_path = os.path.join(work, "kernel.log")
        self.booted_in = None
        self.kvm_stalled = False  # this boot fell back from KVM to TCG

    def command_line(self):
        monitor_path = os.path.join(self.work, "monitor.sock")
        append = " ".join(filter(None, [
            "console=ttyS1", "quiet", "loglevel=3", "edd=off", "panic=-1", "vga=normal",
            "nokaslr", self.append]))
        accel = (["-accel", "kvm", "-cpu", "host"] if self.accel == "kvm"
                 else ["-accel", "tcg,thread=multi", "-cpu", "max"])
        argv = ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-no-reboot",
                *accel, "-smp", "1", "-m", str(self.memory_mb),
                "-display", "none", "-vga", "std",
                "-monitor", f"unix:{monitor_path},server=on,wait=off",
                "-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0",
                "-serial", f"file:{self.log_path}",
                "-kernel", self.kernel, "-initrd", self.initrd, "-append", append]
        if self.disk:
            argv += ["-drive", f"file={self.disk},if=virtio,format=raw"]
        return argv, monitor_path

    def start(self):
        """Starts QEMU and connects its monitor and serial port; the boot goes on."""
        argv, monitor_path = self.command_line()
        if os.path.exists(monitor_path):
            os.unlink(monitor_path)
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.path.join(self.work, "qemu.err"), "wb"))
        self.serial = Serial(self.process.stdin.fileno(), self.process.stdout.fileno())
        self.agent = Agent(self.serial)
        try:
            self.monitor = Monitor(monitor_path, alive=lambda: self.process.poll() is None)
        except (OSError, TimeoutError, ConnectionError):
            self.monitor = None  # QEMU did not come up: qemu_failure() says why

    def qemu_failure(self):
        """QEMU's own complaint when it ended with an error (it could not run here at
        all), else None."""
        if not self.process or self.process.poll() in (None, 0):
            return None
        try:
            with open(os.path.join(self.work, "qemu.err"), errors="replace") as f:
                lines = [line.strip() for line in f if line.strip()]
        except OSError:
            lines = []
        return lines[0] if lines else f"qemu-system-x86_64 ended with status {self.process.poll()}"

    def boot(self, ready=rb"\x1eready\n", timeout=None):
        """Starts the machine and waits for `ready` on the serial port; with KVM, falls
        back to TCG once if it does not come in time. True when up; when not, and QEMU
        itself failed, `qemu_failure()` says why."""
        self.start()
        timeout = timeout or (KVM_BOOT_TIMEOUT if self.accel == "kvm" else TCG_BOOT_TIMEOUT)
        if self.monitor is None:
            return False
        if self.serial.read_until(ready, timeout):
            self.booted_in = time.monotonic() - self.started_at
            return True
        if self.accel != "kvm" or os.environ.get("LAMP_VM_ACCEL"):
            return False
        global kvm_stalled
        kvm_stalled = self.kvm_stalled = True
        self.close()
        self.accel = "tcg"
        self.start()
        if self.monitor and self.serial.read_until(ready, TCG_BOOT_TIMEOUT):
            self.booted_in = time.monotonic() - self.started_at
            return True
        return False

    def screendump(self):
        self.dumps += 1
        self.last_dump = os.path.join(self.work, f"screen-{self.dumps % 4}.ppm")
        return self.monitor.screendump(self.last_dump)

    def screen(self):
        """The text screen now, as cells."""
        return cells(self.screendump())

    def sendkey(self, key, hold_ms=None):
        self.monitor.sendkey(key, hold_ms)

    def kernel_log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        if self.monitor:
            try:
                self.monitor.command("quit", timeout=2)
            except (OSError, TimeoutError, ConnectionError):
                pass
            self.monitor.close()
            self.monitor = None
        if self.process:
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            for stream in (self.process.stdin, self.process.stdout):
                try:
                    stream.close()
                except OSError:
                    pass
            self.process = None


# ---------------------------------------------------------------- a small initramfs

AGENT = r"""#!/bin/sh
# One command a line from the serial port, run with its output there, then its status
# after a record separator.
printf '\036ready\n'
while IFS= read -r line; do
    eval "$line" </dev/null 2>&1
    printf '\036%d\n' $?
done
"""

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mkdir -p /proc /sys /dev /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
stty -F /dev/ttyS0 raw -echo
setsid /bin/agent </dev/ttyS0 >/dev/ttyS0 2>&1 &
# The first process must never end.
while :; do sleep 3600; done
"""


def libraries_of(program):
    """The shared libraries ldd names for a program, the loader included, as paths."""
    result = subprocess.run(["ldd", program], capture_output=True, text=True)
    paths = []
    for line in result.stdout.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            paths.append(match.group(1))
    return paths


def build_busybox_initramfs(work, programs=(), terminfo=(), files=None, name="initrd.cpio"):
    """A newc cpio in `work` holding busybox (from busybox-static), the agent, `programs`
    in /bin with every library ldd names for them, the compiled terminfo entries named in
    `terminfo`, and `files` ({path in the machine: text or bytes}, executable). Returns
    its path."""
    busybox = shutil.which("busybox")
    if not busybox or libraries_of(busybox):
        raise RuntimeError("a static busybox is needed (busybox-static)")
    root = os.path.join(work, "initramfs")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "bin"))

    def put(path, data=None, source=None, mode=0o755):
        target = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if source:
            shutil.copy2(source, target)
        else:
            with open(target, "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)
        os.chmod(target, mode)

    put("/bin/busybox", source=busybox)
    put("/init", INIT)
    put("/bin/agent", AGENT)
    for program in programs:
        put("/bin/" + os.path.basename(program), source=program)
        for library in libraries_of(program):
            put(library, source=os.path.realpath(library))
    for entry in terminfo:
        found = [p for p in (f"/lib/terminfo/{entry[0]}/{entry}",
                             f"/usr/share/terminfo/{entry[0]}/{entry}") if os.path.exists(p)]
        if not found:
            raise RuntimeError(f"no compiled terminfo entry for {entry}")
        put(found[0], source=os.path.realpath(found[0]), mode=0o644)
    for path, data in (files or {}).items():
        put(path, data)
    out = os.path.join(work, name)
    listing = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    with open(out, "wb") as f:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root,
                       input=listing, stdout=f, check=True)
    return out
