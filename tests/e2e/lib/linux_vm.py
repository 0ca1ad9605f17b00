"""A real Linux kernel console in a virtual machine: Debian's kernel booted by QEMU in
VGA text mode (80x25) or on the framebuffer console that the kernel's DRM driver gives
(any size), on an x86-64 PC or an arm64 board, read back through the monitor's
screendump and typed at through the emulated keyboard, so that the kernel's own console
and keyboard driver are what a program meets.

    kernel = find_kernel()
    initrd = build_busybox_initramfs(work, programs=["build-run/lamp"], terminfo=["linux"])
    vm = LinuxVM(kernel, initrd, work, append="consoleblank=120")
    vm = LinuxVM(kernel, initrd, work, framebuffer=True)    # fbcon, 160x50
    # an arm64 board, for an arm64 build's binary (machine_of tells which)
    initrd = build_busybox_initramfs(work, programs=["build-arm64/lamp"], machine=ARM64)
    vm = LinuxVM(find_kernel(ARM64), initrd, work, machine=ARM64)
    vm.boot()                           # True once the machine is up
    vm.agent.run("cat /proc/uptime")    # (status, output) of a command in the machine
    screen = vm.screen()                # the text screen as Cells, from a screendump
    vm.sendkey("spc")
    vm.close()

The machine (`LinuxVM`):
- `machine`: X86_64 (the default: a PC with QEMU's standard VGA) or ARM64 (QEMU's
  `virt` board with a Cortex-A72, virtio-gpu and a virtio keyboard, always on the
  framebuffer console; software emulation only). ARM64 boots Debian's arm64 kernel and
  busybox, which tools/install-deps.sh unpacks into build-vm/arm64 (never installed).
- `kernel`, `initrd`: the files QEMU boots (`-kernel`, `-initrd`); `disk`: an optional
  raw image on a virtio disk (/dev/vda), for a whole root file system; `append`: more of
  the kernel's command line. On the PC the kernel's messages go to the second serial
  port, kept in `work/kernel.log`, and nothing of them reaches the screen; `edd=off`
  skips the disk probe that stalls some machines. The board has one serial port: its
  few messages (quiet, errors only) come before the agent's on the same stream.
- `framebuffer`: False keeps the PC in VGA text mode (`nomodeset`, so that no DRM
  driver takes the display, whatever the initramfs loads); True lets the kernel's DRM
  driver take it (the initramfs below loads it, busybox having no udev), and fbcon
  draws the consoles in the kernel's 8x16 font: 160x50 by default under QEMU, 80x25
  with `video=640x400` in `append`.
- Acceleration: KVM where /dev/kvm opens and answers, software emulation (TCG)
  otherwise, and TCG again when a KVM boot does not come up in time (a /dev/kvm that
  opens can still stall). LAMP_VM_ACCEL=tcg or kvm forces one.
- `monitor`: the QEMU monitor on a Unix socket (`Monitor.command`, `screendump`,
  `sendkey`).
- `serial`: the first serial port (the guest's /dev/ttyS0) as a byte stream on QEMU's
  standard input and output (`Serial.read_until`, `write`).
- `agent`: with the initramfs below, a shell loop in the machine reading one command a
  line from the serial port and answering with its output and status.

The screen: `screendump` writes a PPM of what the emulated display shows: in VGA text
mode 720x400, 9x16 pixels a cell; on the framebuffer console the framebuffer itself,
8x16 pixels a cell. `read_ppm` reads it; `cells` cuts it into rows of `Cell`s (a
`Screen`, 25 of 80 in text mode, as many as the framebuffer holds otherwise), each with
the PC colour numbers of its foreground and background and its glyph's pixels, and
`judge` compares cells with the characters and colours expected there, every other cell
black. Anything else QEMU shows (its "display is not active" placeholder when the
display is off) is no screen of either kind.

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

The framebuffer console is another path: the kernel writes its palette's levels into
the framebuffer as they are, 0x00, 0x55, 0xAA, 0xFF (no DAC between), and draws with
its own built-in 8x16 font, which differs from the BIOS's in 16 printable glyphs (0, M,
m, v, w among them). That font is read from the very kernel booted
(`load_kernel_font`), found in its decompressed image by its letter A like the BIOS's.
fbcon's underline cursor is the cell's two bottom rows.
"""
import fcntl
import glob
import lzma
import os
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import time
from dataclasses import dataclass

from screen import banner_segments

COLUMNS, ROWS = 80, 25  # VGA text mode
CELL_WIDTH, CELL_HEIGHT = 9, 16
FB_CELL_WIDTH = 8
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
FB_PC_OF_RGB = {rgb: n for n, rgb in enumerate(KERNEL_PC_RGB)}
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
    `bits` the 16 rows of its pixels (9 or 8), 1 for the foreground."""

    def __init__(self, fg, bg, bits, odd=None):
        self.fg, self.bg, self.bits, self.odd = fg, bg, bits, odd

    def blank(self):
        return self.fg is None and self.odd is None

    def __repr__(self):
        return f"Cell(fg={self.fg}, bg={self.bg}, odd={self.odd})"


class Screen(list):
    """The rows of Cells of one screen, with how to read them: `glyphs`, the rows of
    pixels of each character code as this console draws them (None when the font is not
    known), `cursor` the underline cursor's on a blank, `framebuffer` which console
    drew it."""

    def __init__(self, rows, glyphs, cursor, framebuffer):
        super().__init__(rows)
        self.glyphs, self.cursor, self.framebuffer = glyphs, cursor, framebuffer
        self.rows, self.columns = len(rows), len(rows[0]) if rows else 0


def geometry(width, height, framebuffer=None):
    """(cell width, framebuffer?) of a screendump of `width`x`height` pixels; None for
    no console screen. 720x400 is VGA text mode unless `framebuffer` says otherwise (a
    framebuffer of 720x400, 90x25 cells, is the same size)."""
    if framebuffer is None:
        framebuffer = (width, height) != (COLUMNS * CELL_WIDTH, ROWS * CELL_HEIGHT)
    if not framebuffer:
        return ((CELL_WIDTH, False)
                if (width, height) == (COLUMNS * CELL_WIDTH, ROWS * CELL_HEIGHT) else None)
    if width % FB_CELL_WIDTH or height % CELL_HEIGHT or not width or not height:
        return None
    return FB_CELL_WIDTH, True


def cells(image, framebuffer=None):
    """The screen as a Screen of rows of Cells. The background of a cell is the colour
    most of its pixels have (no glyph of text covers half its cell), the foreground the
    other one. A cell with a third colour, or one of no PC colour, keeps it in `odd`.
    Raises ValueError for an image that is no console screen."""
    width, height, pixels = image
    shape = geometry(width, height, framebuffer)
    if shape is None:
        raise ValueError(f"screen of {width}x{height} pixels: no console's text screen")
    cell_width, framebuffer = shape
    if framebuffer:
        palette, glyphs, cursor = FB_PC_OF_RGB, kernel_font, fb_cursor_bits()
    else:
        palette, cursor = PC_OF_RGB, cursor_bits()
        glyphs = [glyph_bits(code) for code in range(256)] if FONT else None
    black_cell = Cell(None, 0, (0,) * CELL_HEIGHT)
    screen = []
    for row in range(height // CELL_HEIGHT):
        line = []
        for column in range(width // cell_width):
            runs = []
            for y in range(CELL_HEIGHT):
                start = ((row * CELL_HEIGHT + y) * width + column * cell_width) * 3
                runs.append(pixels[start:start + cell_width * 3])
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
                if rgb not in palette:
                    odd = rgb
            bits = tuple(sum(1 << (cell_width - 1 - x) for x, rgb in enumerate(rgbs) if rgb != bg_rgb)
                         for rgbs in grid)
            line.append(Cell(palette.get(fg_rgb) if fg_rgb else None,
                             palette.get(bg_rgb), bits, odd))
        screen.append(line)
    return Screen(screen, glyphs, cursor, framebuffer)


def top_left_lit(image):
    """(row, column), 1-based, of the topmost row and leftmost column holding a pixel
    that is not black; None for a black screen. Quick: for following a display."""
    width, height, pixels = image
    shape = geometry(width, height)
    cell_width = shape[0] if shape else CELL_WIDTH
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
    return top // CELL_HEIGHT + 1, left // cell_width + 1


# The letter A of the 8x16 PC fonts, the BIOS's and the kernel's alike: where a font's
# 256 glyphs of 16 bytes are found.
LETTER_A = bytes([0x00, 0x00, 0x10, 0x38, 0x6C, 0xC6, 0xC6, 0xFE,
                  0xC6, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00])


def find_font(data, check=lambda glyphs: True):
    """The 256 glyphs of the first 8x16 font in `data` that `check` accepts, found by its
    letter A; None if there is none."""
    at = data.find(LETTER_A)
    while at >= 0:
        base = at - 0x41 * 16
        if base >= 0 and base + 256 * 16 <= len(data):
            glyphs = [data[base + 16 * code:base + 16 * (code + 1)] for code in range(256)]
            if check(glyphs):
                return glyphs
        at = data.find(LETTER_A, at + 1)
    return None


def load_font(path=VGA_BIOS):
    """The VGA BIOS's 8x16 font: 256 glyphs of 16 bytes, found by its letter A. None when
    the image is missing or holds no such font."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    return find_font(data)


FONT = load_font()


def load_kernel_font(kernel):
    """The 256 glyphs, as rows of 8 pixels, of the 8x16 font built into a kernel image
    (the file given to -kernel: an x86 bzImage holds its kernel compressed with xz, an
    arm64 Image is plain); None if none is found. The font is the one whose code 0 and
    space are empty and whose full block 0xDB is full, which the 8x8 font is not."""
    try:
        with open(kernel, "rb") as f:
            data = f.read()
    except OSError:
        return None
    if LETTER_A not in data:
        at = data.find(b"\xfd7zXZ\x00")
        if at < 0:
            return None
        try:
            data = lzma.LZMADecompressor().decompress(data[at:])
        except lzma.LZMAError:
            return None
    glyphs = find_font(data, lambda g: g[0] == bytes(16) == g[32] and g[0xDB] == b"\xff" * 16)
    return [tuple(font_row) for font_row in glyphs] if glyphs else None


# The framebuffer console's glyphs: the font of the kernel last booted (LinuxVM sets it).
kernel_font = None
kernel_fonts = {}  # kernel path: its glyphs, read once


def use_kernel_font(kernel):
    global kernel_font
    if kernel not in kernel_fonts:
        kernel_fonts[kernel] = load_kernel_font(kernel)
    kernel_font = kernel_fonts[kernel]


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


def fb_cursor_bits():
    """fbcon's underline cursor on a blank of 8x16: its two bottom rows."""
    return tuple(0xFF if y >= CELL_HEIGHT - 2 else 0 for y in range(CELL_HEIGHT))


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
    if screen.glyphs:
        for code in range(32, 127):
            by_bits.setdefault(screen.glyphs[code], chr(code))
    return "".join(" " if c.blank() else by_bits.get(c.bits, "?") for c in screen[row - 1])


def judge(screen, expected, cursor=None):
    """Problems found, as text, comparing the screen with `expected`: {(row, column):
    (character, PC foreground)}, 1-based, on black; every other cell must be black, the
    cell at `cursor` may show the underline cursor. The glyph is checked when the font
    is known, the colours always. An expected cell off the screen is a problem too."""
    problems = [f"{at}: off the screen of {screen.columns}x{screen.rows}"
                for at in sorted(expected)
                if not (1 <= at[0] <= screen.rows and 1 <= at[1] <= screen.columns)]
    glyphs = screen.glyphs
    for r in range(screen.rows):
        for c in range(screen.columns):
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
                if at == cursor and cell.bits == screen.cursor:
                    continue
                problems.append(f"{at}: not black (foreground {cell.fg})")
                continue
            character, fg = want
            if cell.fg != fg:
                shown = "nothing" if cell.fg is None else f"{cell.fg} ({COLOUR_NAMES[cell.fg]})"
                problems.append(f"{at}: {character!r} in {shown}, {fg} ({COLOUR_NAMES[fg]}) due")
                continue
            if glyphs and cell.bits != glyphs[ord(character)]:
                cursor_on_it = at == cursor and cell.bits == tuple(
                    g | k for g, k in zip(glyphs[ord(character)], screen.cursor))
                if not cursor_on_it:
                    problems.append(f"{at}: not the glyph of {character!r}")
    return problems


def cursor_cell(screens, expected=None):
    """Where the blinking underline cursor shows in any of `screens` (1-based), on a
    cell that `expected` leaves blank; None if it showed nowhere."""
    expected = expected or {}
    for screen in screens:
        for r in range(screen.rows):
            for c in range(screen.columns):
                cell = screen[r][c]
                if cell.bits == screen.cursor and expected.get((r + 1, c + 1), (" ",))[0] == " ":
                    return (r + 1, c + 1)
    return None


# ---------------------------------------------------------------- the machine

HERE = os.path.dirname(os.path.realpath(__file__))
# Where tools/install-deps.sh unpacks Debian's arm64 kernel and busybox.
ARM64_ROOT = os.path.realpath(os.path.join(HERE, "..", "..", "..", "build-vm", "arm64", "root"))


@dataclass(frozen=True)
class Machine:
    """One kind of machine the library boots."""
    name: str
    pc: bool  # an x86-64 PC with QEMU's standard VGA, else the arm64 board
    elf_machine: int  # the e_machine of its programs
    qemu: str
    root: str  # the tree holding its kernel's /boot and /lib/modules
    busybox: str  # a static busybox of its own, None: this machine's (busybox-static)
    sysroot: str  # where a program's libraries are, None: where ldd finds them here
    display_modules: tuple  # its display's DRM driver and the rest of its devices' drivers
    serial: str  # the first serial port's device in the machine


X86_64 = Machine("x86-64", True, 62, "qemu-system-x86_64", "/", None, None, ("bochs",), "ttyS0")
ARM64 = Machine("arm64", False, 183, "qemu-system-aarch64", ARM64_ROOT,
                os.path.join(ARM64_ROOT, "bin", "busybox"), "/usr/aarch64-linux-gnu",
                ("virtio_pci", "virtio-gpu", "virtio_input"), "ttyAMA0")


def machine_of(program):
    """The Machine that runs a program, from its ELF header; None for any other."""
    try:
        with open(program, "rb") as f:
            header = f.read(20)
    except OSError:
        return None
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    e_machine = int.from_bytes(header[18:20], "little")
    return next((m for m in (X86_64, ARM64) if m.elf_machine == e_machine), None)


def find_kernel(machine=None):
    """Debian's kernel for the machine (linux-image-amd64 on this one), the newest; None
    if none can be read."""
    machine = machine or X86_64
    kernels = sorted(glob.glob(os.path.join(machine.root, "boot", "vmlinuz-*")), key=os.path.getmtime)
    kernels = [k for k in kernels if os.access(k, os.R_OK)]
    return kernels[-1] if kernels else None


def modules_dir(kernel):
    """The /lib/modules/VERSION beside a kernel's /boot/vmlinuz-VERSION."""
    version = os.path.basename(kernel)[len("vmlinuz-"):]
    return os.path.join(os.path.dirname(os.path.dirname(kernel)), "lib", "modules", version)


def module_files(directory, names):
    """The module files (paths in `directory`) that load the modules `names` and what
    they depend on, each after what it needs, from the kernel's modules.dep; a name
    built into the kernel needs none. Raises RuntimeError for a name of neither."""
    depends = {}
    with open(os.path.join(directory, "modules.dep")) as f:
        for line in f:
            module, _, needs = line.partition(":")
            depends[module] = needs.split()
    with open(os.path.join(directory, "modules.builtin")) as f:
        builtin = {os.path.basename(line.strip()) for line in f}

    def short(path):
        return os.path.basename(path).split(".ko")[0].replace("-", "_")

    by_name = {short(path): path for path in depends}
    order = []

    def add(path):
        # modules.dep lists what a module needs with the first to load last.
        for need in reversed(depends[path]):
            add(need)
        if path not in order:
            order.append(path)

    for name in names:
        if name.replace("-", "_") in by_name:
            add(by_name[name.replace("-", "_")])
        elif not any(short(b) == name.replace("-", "_") for b in builtin):
            raise RuntimeError(f"no module {name} in {directory}")
    return order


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


def cannot_run_reason(machine=None):
    """Why no machine of that kind (the PC by default) can be booted here, or None."""
    machine = machine or X86_64
    if not shutil.which(machine.qemu):
        return f"{machine.qemu} is not installed (qemu-system-{'x86' if machine.pc else 'arm'})"
    if not find_kernel(machine):
        return (f"no readable kernel in {machine.root}/boot ("
                + ("linux-image-amd64)" if machine.pc else "tools/install-deps.sh unpacks it)"))
    if machine.busybox and not os.access(machine.busybox, os.X_OK):
        return f"no busybox at {machine.busybox} (tools/install-deps.sh unpacks it)"
    if not shutil.which("cpio"):
        return "cpio is not installed"
    if machine.pc and not os.path.exists(VGA_BIOS):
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

    def mark(self):
        """Where the bytes that arrive from now on start, for `read_until`'s `since`."""
        return len(self.received)

    def read_until(self, pattern, timeout, since=None):
        """The regex match of `pattern` (bytes) in what came after the last match, or
        after `since` (a `mark`), waiting up to `timeout` seconds; None if it did not come.
        A line set off by an agent command needs `since`: it can arrive before the
        command's own end, whose match takes everything up to it."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while True:
            match = regex.search(self.received, self.seen if since is None else since)
            if match:
                self.seen = max(self.seen, match.end())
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
    def __init__(self, kernel, initrd, work, disk=None, append="", memory_mb=256, accel=None,
                 machine=None, framebuffer=None):
        self.kernel, self.initrd, self.work, self.disk = kernel, initrd, work, disk
        self.append, self.memory_mb = append, memory_mb
        self.machine = machine or X86_64
        # The board has no text mode: its console is always the framebuffer's.
        self.framebuffer = not self.machine.pc if framebuffer is None else framebuffer
        if self.framebuffer:
            use_kernel_font(kernel)
        if self.machine.pc:
            self.accel = (accel or os.environ.get("LAMP_VM_ACCEL")
                          or ("kvm" if kvm_usable() and not kvm_stalled else "tcg"))
        else:
            self.accel = "tcg"  # no KVM for another architecture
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
        common = ["-nodefaults", "-no-user-config", "-no-reboot", "-smp", "1",
                  "-m", str(self.memory_mb), "-display", "none",
                  "-monitor", f"unix:{monitor_path},server=on,wait=off",
                  "-chardev", "stdio,id=serial0,signal=off", "-serial", "chardev:serial0"]
        if self.machine.pc:
            append = ["console=ttyS1", "quiet", "loglevel=3", "edd=off", "panic=-1",
                      "vga=normal", "nokaslr"]
            accel = (["-accel", "kvm", "-cpu", "host"] if self.accel == "kvm"
                     else ["-accel", "tcg,thread=multi", "-cpu", "max"])
            devices = ["-vga", "std", "-serial", f"file:{self.log_path}"]
        else:
            append = ["console=ttyAMA0", "quiet", "loglevel=3", "panic=-1", "nokaslr"]
            accel = ["-M", "virt", "-cpu", "cortex-a72", "-accel", "tcg,thread=multi"]
            devices = ["-device", "virtio-gpu-pci", "-device", "virtio-keyboard-pci"]
        if not self.framebuffer:
            append.append("nomodeset")
        append = " ".join(filter(None, append + [self.append]))
        argv = [self.machine.qemu, *accel, *common, *devices,
                "-kernel", self.kernel, "-initrd", self.initrd, "-append", append]
        if self.disk and self.machine.pc:
            argv += ["-drive", f"file={self.disk},if=virtio,format=raw"]
        elif self.disk:
            argv += ["-drive", f"file={self.disk},if=none,id=disk,format=raw",
                     "-device", "virtio-blk-pci,drive=disk"]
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
        return lines[0] if lines else f"{self.machine.qemu} ended with status {self.process.poll()}"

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
        if self.accel != "kvm" or os.environ.get("LAMP_VM_ACCEL") or not self.machine.pc:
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
        """The text screen now, as cells (a ValueError when the display shows none)."""
        return cells(self.screendump())

    def console_size(self):
        """(columns, rows) of tty1 as the kernel has it; None if unread."""
        status, output = self.agent.run("stty -F /dev/tty1 size")
        words = output.split()
        return (int(words[1]), int(words[0])) if status == 0 and len(words) == 2 else None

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

# Messages of apt and mmdebstrap that mean the archive could not be reached.
NO_ROUTE = re.compile(r"Could not resolve|Temporary failure resolving|Failed to fetch|"
                      r"Could not connect|Network is unreachable|Connection timed out|"
                      r"No route to host|Unable to connect")


def install_agent(root, port):
    """The command loop in a whole system below `root`, started by systemd early in the
    boot on the serial `port` (ttyS0, ttyAMA0), so that its first word tells that the
    machine runs long before anything else shows."""
    agent = os.path.join(root, "usr/local/sbin/kiosk-test-agent")
    with open(agent, "w") as f:
        f.write(AGENT)
    os.chmod(agent, 0o755)
    with open(os.path.join(root, "etc/systemd/system/kiosk-test-agent.service"), "w") as f:
        f.write(f"""[Unit]
Description=Command loop of the kiosk test on {port}
DefaultDependencies=no
[Service]
ExecStartPre=/bin/stty raw -echo
ExecStart=/usr/local/sbin/kiosk-test-agent
StandardInput=tty
StandardOutput=tty
TTYPath=/dev/{port}
[Install]
WantedBy=sysinit.target
""")


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mkdir -p /proc /sys /dev /tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The board's serial port is a PL011: the scripts talk to /dev/ttyS0 whatever the machine.
if [ -e /dev/ttyAMA0 ]; then
    rm -f /dev/ttyS0
    ln -s ttyAMA0 /dev/ttyS0
fi
# No udev here: the display's driver and what it needs, loaded in modules.dep's order.
# With nomodeset a DRM driver declines, and the PC's console stays in VGA text mode.
for module in $(cat /etc/modules.order); do
    insmod "/lib/modules/$module" 2>/dev/null
done
# fbcon takes the consoles over as the driver's framebuffer comes up.
if ! grep -qw nomodeset /proc/cmdline; then
    i=0
    while [ ! -e /dev/fb0 ] && [ $i -lt 100 ]; do
        usleep 50000
        i=$((i + 1))
    done
fi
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


def cross_libraries_of(program, sysroot):
    """{path in the machine: file here} of the shared libraries a program of another
    machine needs, the loader included, found in a cross toolchain's `sysroot`/lib (what
    ldd would name, were the program this machine's)."""
    found = {}
    pending = [program]
    while pending:
        elf = pending.pop()
        out = subprocess.run(["readelf", "-d", "-l", "-W", elf], capture_output=True, text=True).stdout
        interpreter = re.search(r"program interpreter: (\S+)\]", out)
        wanted = [interpreter.group(1)] if interpreter else []
        wanted += ["/lib/" + needed for needed in re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", out)]
        for path in wanted:
            if path not in found:
                here = os.path.join(sysroot, "lib", os.path.basename(path))
                if not os.path.exists(here):
                    raise RuntimeError(f"{os.path.basename(path)} is not in {sysroot}/lib")
                found[path] = os.path.realpath(here)
                pending.append(found[path])
    return found


def build_busybox_initramfs(work, programs=(), terminfo=(), files=None, name="initrd.cpio",
                            machine=None, kernel=None, modules=None, init=INIT):
    """A newc cpio in `work` holding busybox (from busybox-static, or the machine's own),
    `init` as /init (the agent's by default, with the agent), `programs` in /bin with
    every library they need, the compiled terminfo entries named in `terminfo`, the
    `modules` (by default those of the machine's display and keyboard) from `kernel`'s
    (the newest kernel's by default), listed in load order in /etc/modules.order, and
    `files` ({path in the machine: text or bytes}, executable). Returns its path."""
    machine = machine or X86_64
    kernel = kernel or find_kernel(machine)
    busybox = machine.busybox or shutil.which("busybox")
    if not busybox or not os.path.exists(busybox) or (machine.pc and libraries_of(busybox)):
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
    put("/init", init)
    put("/bin/agent", AGENT)
    for program in programs:
        put("/bin/" + os.path.basename(program), source=program)
        if machine.sysroot:
            libraries = cross_libraries_of(program, machine.sysroot)
        else:
            libraries = {library: os.path.realpath(library) for library in libraries_of(program)}
        for path, source in libraries.items():
            put(path, source=source)
    order = module_files(modules_dir(kernel), machine.display_modules if modules is None else modules)
    for module in order:
        put("/lib/modules/" + module, source=os.path.join(modules_dir(kernel), module), mode=0o644)
    put("/etc/modules.order", "".join(module + "\n" for module in order), mode=0o644)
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
