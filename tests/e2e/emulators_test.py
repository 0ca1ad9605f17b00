"""Runs the real lamp in real terminal emulators on virtual X servers (Xvfb), takes
screenshots of the 80x25 window and checks their pixels.

For every terminal, colour mode and default background (a dark one that is not black,
and white), two screenshots: 1.5 s after lamp starts (the first placement, just after
the first clear) and 4.5 s after (the second placement, after the second clear). In
each, the banner's eight segments must show in their colours on black, and every other
cell of the screen must be black, pixel for pixel: a cell left in the terminal's default
background (an erase that does not fill with the current colours) is caught.

The expected colours are what the terminal shows for the colours lamp sends in that
mode: in 16 colours the terminal's 16 colours are set to the PC palette, so the check is
exact; in 256 colours the xterm palette's entries that lamp picks; in 24-bit the PC
palette's own values, with the terminal's 16 colours left at its defaults so that a
fall-back to 16 colours would show.

Fonts are drawn without anti-aliasing, so a glyph's pixels are its foreground colour or
its background, nothing between; kitty alone cannot be told so, and there a glyph's pixels
may be blends of the two (check_screen's `smooth`).

    python3 tests/e2e/emulators_test.py build-run/lamp [--jobs N] [--keep DIR] [--pictures DIR] [--only NAME...]

--jobs is how many cases run side by side: by default 8 for each processor it may use, at
most 32.

--keep writes every screenshot as PNG to DIR; --pictures writes one picture per terminal
(its first screenshot on white) to DIR/terminal-NAME.png. Prints one line per terminal,
mode and background; the exit status is 1 when any case failed.
"""
import argparse
import concurrent.futures
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
# The banner's eight segments and the palette, as the pane checks see them.
from pty_harness import Checks, wait_until  # noqa: E402
from screen import PC_256, PC_RGB, banner_segments  # noqa: E402

COLUMNS, ROWS = 80, 25
FIRST_SHOT_S = 1.5  # the first placement lasts 0 to 3 s after the start
SECOND_SHOT_S = 4.5  # the second 3 to 6 s
START_PATIENCE_S = 15

# ANSI colour n shows the terminal's colour n; PC and ANSI swap red and blue.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15]
BLACK = (0, 0, 0)
DARK = (0x1E, 0x2A, 0x3A)  # a dark default background that is not black
WHITE = (0xFF, 0xFF, 0xFF)
BACKGROUNDS = {"dark": (DARK, (0xD0, 0xD0, 0xD0)), "white": (WHITE, (0x00, 0x00, 0x00))}
FONT = "DejaVu Sans Mono"
FONT_PIXELS = 14
FONT_POINTS = FONT_PIXELS * 72 / 96  # for the terminals that take points: Xvfb has 96 dpi


def palette_256(index):
    """The RGB of an entry of xterm's 256-colour palette above the first 16."""
    if index >= 232:
        level = 8 + 10 * (index - 232)
        return (level, level, level)
    index -= 16
    levels = [0] + [55 + 40 * n for n in range(1, 6)]
    return (levels[index // 36], levels[index // 6 % 6], levels[index % 6])


def expected_rgb(mode, colour):
    return palette_256(PC_256[colour]) if mode == "256" else PC_RGB[colour]


def hex_of(rgb):
    return "#%02x%02x%02x" % rgb


# The 16 colours set to the PC palette, in the terminal's (ANSI) order.
PC_PALETTE_IN_ANSI_ORDER = [hex_of(PC_RGB[ANSI_TO_PC[n]]) for n in range(16)]


# ---- The banner ---------------------------------------------------------------------

# The first two placements of the fixed sequence: (row, column, base colour).
PLACEMENTS = [(15, 27, 8), (6, 16, 11)]


# ---- Screenshots --------------------------------------------------------------------

@dataclass
class Image:
    width: int
    height: int
    rows: list  # one bytes object of packed R, G, B per row

    def crop(self, x, y, width, height):
        return Image(width, height, [row[3 * x:3 * (x + width)] for row in self.rows[y:y + height]])

    def colours_in(self, x0, y0, x1, y1):
        """The set of (r, g, b) in the rectangle [x0, x1) x [y0, y1)."""
        seen = set()
        for row in self.rows[y0:y1]:
            part = row[3 * x0:3 * x1]
            seen.update(tuple(part[i:i + 3]) for i in range(0, len(part), 3))
        return seen

    def is_filled(self, x0, y0, x1, y1, rgb):
        line = bytes(rgb) * (x1 - x0)
        return all(row[3 * x0:3 * x1] == line for row in self.rows[y0:y1])


def read_xwd(data):
    """An image from xwd's output: a ZPixmap of 8 bits a primary, as Xvfb gives at depth
    24, in 32 bits a pixel, or packed in 24 where a window of another visual (an ARGB or
    OpenGL one) makes xwd compose the screen itself."""
    header = struct.unpack(">25I", data[:100])
    header_size, _, pixmap_format, _, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    masks = header[14:17]
    colours = header[19]
    size = bits_per_pixel // 8
    if (pixmap_format != 2 or bits_per_pixel not in (24, 32) or bytes_per_line < size * width
            or masks != (0xFF0000, 0xFF00, 0xFF)):
        raise ValueError(f"xwd image of format {pixmap_format}, {bits_per_pixel} bits a pixel,"
                         f" masks {masks}")
    # The byte of a pixel that holds bits 8k to 8k + 7 of its value.
    def place(k):
        return k if byte_order == 0 else size - 1 - k
    red, green, blue = place(2), place(1), place(0)
    start = header_size + 12 * colours
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + size * width]
        row = bytearray(3 * width)
        row[0::3], row[1::3], row[2::3] = line[red::size], line[green::size], line[blue::size]
        rows.append(bytes(row))
    return Image(width, height, rows)


def write_png(image, path):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + row for row in image.rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


# ---- Checks -------------------------------------------------------------------------

def terminal_grid(window):
    """Cell width and height and the text area's offset in the window: the window is the
    text area centred in a border no wider than a cell (the odd pixel, if any, on the right
    or at the bottom)."""
    cell_width, cell_height = window.width // COLUMNS, window.height // ROWS
    spare_width, spare_height = window.width - COLUMNS * cell_width, window.height - ROWS * cell_height
    if spare_width > cell_width or spare_height > cell_height:
        raise ValueError(f"a window of {window.width}x{window.height} is not 80x25 cells"
                         " within a border")
    return cell_width, cell_height, spare_width // 2, spare_height // 2


def on_the_way_to(pixel, foreground):
    """Whether the pixel is the foreground laid over black at some coverage, each primary
    within 2 of that: the edge of an anti-aliased glyph."""
    strongest = max(range(3), key=lambda primary: foreground[primary])
    coverage = pixel[strongest] / foreground[strongest]
    return coverage <= 1 and all(abs(pixel[primary] - coverage * foreground[primary]) <= 2
                                 for primary in range(3))


def check_screen(window, placement, mode, smooth=False):
    """Problems found in the window's picture of this placement; empty when right. A
    terminal that draws glyphs `smooth` (anti-aliased, with no way to turn it off) may show
    a segment's glyphs in blends of its colour and black, and its colour itself must show
    in the segment; every other cell is still black pixel for pixel."""
    cell_width, cell_height, left, top = terminal_grid(window)
    row0, column0, base = placement
    segment_of = {}  # (row, column) -> (character, foreground RGB, the segment's index)
    segments = banner_segments(row0, column0, base)
    for index, (row, column, text, colour) in enumerate(segments):
        for k, character in enumerate(text):
            segment_of[(row, column + k)] = (character, expected_rgb(mode, colour), index)
    wrong_segments = {}  # the segment's index -> what its first wrong cell shows
    shown_in_segment = {}  # the segment's index -> every colour seen in its glyphs' cells
    not_black = []
    for row in range(1, ROWS + 1):
        for column in range(1, COLUMNS + 1):
            box = (left + (column - 1) * cell_width, top + (row - 1) * cell_height,
                   left + column * cell_width, top + row * cell_height)
            character, foreground, index = segment_of.get((row, column), (" ", None, None))
            if character == " ":
                if not window.is_filled(*box, BLACK):
                    not_black.append((row, column, window.colours_in(*box) - {BLACK}))
                continue
            seen = window.colours_in(*box)
            shown_in_segment.setdefault(index, set()).update(seen)
            if smooth:
                wrong = any(not on_the_way_to(c, foreground) for c in seen) or BLACK not in seen
            else:
                wrong = seen - {BLACK, foreground} or foreground not in seen or BLACK not in seen
            if wrong:
                wrong_segments.setdefault(index, seen)
    for index, seen in shown_in_segment.items():
        if expected_rgb(mode, segments[index][3]) not in seen:
            wrong_segments.setdefault(index, seen)
    problems = []
    if not_black:
        row, column, colours = not_black[0]
        problems.append(f"{len(not_black)} blank cells not black (first {row},{column}:"
                        f" {' '.join(sorted(hex_of(c) for c in colours)[:3])})")
    for index, seen in sorted(wrong_segments.items()):
        row, column, text, colour = segments[index]
        problems.append(f"{text.strip()!r} at {row},{column}: expected"
                        f" {hex_of(expected_rgb(mode, colour))} on black, found"
                        f" {' '.join(sorted(hex_of(c) for c in seen)[:4])}")
    return problems


# ---- Terminals ----------------------------------------------------------------------

@dataclass
class Case:
    terminal: str  # xterm, urxvt, st, screen, tmux (the last two inside xterm), vte (sakura),
    #                kitty, alacritty, konsole
    mode: str  # the colours lamp must send: 16, 256 or 24 (24-bit)
    background: str  # dark or white
    term: str  # TERM of the emulator
    inner_term: str = ""  # TERM inside screen or tmux
    colorterm: str = ""
    note: str = ""  # how the mode comes about, for the line of the result
    own: str = ""  # "TERM COLORTERM" as the emulator sets them, when lamp runs with those
    problems: list = field(default_factory=list)
    shots: list = field(default_factory=list)

    @property
    def name(self):
        return f"{self.terminal}-{self.mode}-{self.background}"


def cases():
    listed = []
    for background in BACKGROUNDS:
        listed += [
            Case("xterm", "16", background, "xterm"),
            Case("xterm", "256", background, "xterm-256color"),
            Case("xterm", "24", background, "xterm-256color", colorterm="truecolor"),
            Case("xterm", "24", background, "xterm-direct", note="TERM=xterm-direct"),
            Case("urxvt", "16", background, "rxvt-unicode"),
            Case("urxvt", "256", background, "rxvt-unicode-256color"),
            Case("urxvt", "24", background, "rxvt-unicode-256color", colorterm="truecolor"),
            Case("st", "16", background, "st"),
            Case("st", "256", background, "st-256color"),
            Case("st", "24", background, "st-256color", colorterm="truecolor"),
            Case("screen", "16", background, "xterm-256color", inner_term="screen"),
            Case("screen", "256", background, "xterm-256color", inner_term="screen-256color"),
            # GNU screen 4 drops 24-bit colours: lamp must fall back to the 256 palette.
            Case("screen", "256", background, "xterm-256color", inner_term="screen-256color",
                 colorterm="truecolor", note="COLORTERM=truecolor"),
            Case("tmux", "16", background, "xterm-256color", inner_term="screen"),
            Case("tmux", "256", background, "xterm-256color", inner_term="tmux-256color"),
            Case("tmux", "24", background, "xterm-256color", inner_term="tmux-256color",
                 colorterm="truecolor"),
            # The desktop terminals that set TERM and COLORTERM themselves: their own
            # settings give 24-bit. The 256-colour case is the same terminal with COLORTERM
            # dropped, as ssh and sudo drop it; the 16-colour one has TERM=xterm.
            Case("vte", "16", background, "xterm", note="TERM=xterm"),
            Case("vte", "256", background, "xterm-256color", note="no COLORTERM"),
            Case("vte", "24", background, "xterm-256color", colorterm="truecolor",
                 own="xterm-256color truecolor"),
            Case("kitty", "16", background, "xterm", note="TERM=xterm"),
            # Over ssh to a machine without kitty's entry, as kitty's own advice goes.
            Case("kitty", "256", background, "xterm-256color", note="TERM=xterm-256color"),
            Case("kitty", "24", background, "xterm-kitty", colorterm="truecolor",
                 own="xterm-kitty truecolor"),
            Case("kitty", "24", background, "xterm-kitty", note="no COLORTERM"),
            Case("alacritty", "16", background, "xterm", note="TERM=xterm"),
            Case("alacritty", "256", background, "alacritty", note="no COLORTERM"),
            Case("alacritty", "24", background, "alacritty", colorterm="truecolor",
                 own="alacritty truecolor"),
            Case("konsole", "16", background, "xterm", note="TERM=xterm"),
            Case("konsole", "256", background, "xterm-256color", note="no COLORTERM"),
            Case("konsole", "24", background, "xterm-256color", colorterm="truecolor",
                 own="xterm-256color truecolor"),
        ]
    return listed


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def osc_palette(case):
    """st has no resources: its colours are set from inside, by OSC 4, before lamp runs.
    Entries 258 and 259 are its default foreground and background."""
    background, foreground = BACKGROUNDS[case.background]
    settings = [(258, hex_of(foreground)), (259, hex_of(background))]
    if case.mode == "16":
        settings += list(enumerate(PC_PALETTE_IN_ANSI_ORDER))
    return "".join(f"\\033]4;{n};{colour}\\007" for n, colour in settings)


def write_file(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write(text)


def font_settings(work):
    """Glyphs without anti-aliasing for the terminals that take it from fontconfig or from
    GTK's settings (HOME is the case's folder)."""
    write_file(f"{work}/.config/fontconfig/fonts.conf",
               '<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
               '  <match target="font"><edit name="antialias" mode="assign"><bool>false</bool>'
               '</edit></match>\n</fontconfig>\n')
    write_file(f"{work}/.config/gtk-3.0/settings.ini",
               "[Settings]\ngtk-xft-antialias=0\ngtk-xft-rgba=none\n")


def rgb_list(rgb):
    return ",".join(str(c) for c in rgb)


def sakura_command(case, inner, work):
    background, foreground = BACKGROUNDS[case.background]
    write_file(f"{work}/.config/sakura/sakura.conf", (
        "[sakura]\n"
        f"colorset1_fore=rgb({rgb_list(foreground)})\ncolorset1_back=rgba({rgb_list(background)},1)\n"
        "last_colorset=1\n"
        f"font={FONT} {FONT_PIXELS}px\n"
        "show_tab_bar=never\nscrollbar=false\nblinking_cursor=No\nbold_is_bright=false\n"
        f"window_columns={COLUMNS}\nwindow_rows={ROWS}\n"))
    # VTE takes its 16 colours from sakura's built-in palettes only: OSC 4 sets them.
    palette = "".join(f"\\033]4;{n};{colour}\\007"
                      for n, colour in enumerate(PC_PALETTE_IN_ANSI_ORDER)) if case.mode == "16" else ""
    return ["sakura", "-c", str(COLUMNS), "-r", str(ROWS),
            "-x", "/bin/sh -c " + shell_quote(f"printf '{palette}'; {inner}")]


def kitty_command(case, inner, work):
    background, foreground = BACKGROUNDS[case.background]
    settings = [f"font_family {FONT}", f"font_size {FONT_POINTS}",
                f"initial_window_width {COLUMNS}c", f"initial_window_height {ROWS}c",
                "remember_window_size no", "window_padding_width 0",
                f"background {hex_of(background)}", f"foreground {hex_of(foreground)}",
                "cursor_blink_interval 0", "enable_audio_bell no", "linux_display_server x11",
                "update_check_interval 0"]
    if case.mode == "16":
        settings += [f"color{n} {colour}" for n, colour in enumerate(PC_PALETTE_IN_ANSI_ORDER)]
    write_file(f"{work}/kitty.conf", "\n".join(settings) + "\n")
    return ["kitty", "--config", f"{work}/kitty.conf", "/bin/sh", "-c", inner]


ANSI_NAMES = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"]


def alacritty_command(case, inner, work):
    background, foreground = BACKGROUNDS[case.background]
    lines = ["window:", f"  dimensions: {{columns: {COLUMNS}, lines: {ROWS}}}",
             "  padding: {x: 0, y: 0}", "  dynamic_padding: false",
             "font:", f"  normal: {{family: {FONT}}}", f"  size: {FONT_POINTS}",
             "cursor:", "  style: {blinking: Never}",
             "colors:", f"  primary: {{background: '{hex_of(background)}', foreground:"
             f" '{hex_of(foreground)}'}}", "  draw_bold_text_with_bright_colors: false"]
    if case.mode == "16":
        for group, offset in (("normal", 0), ("bright", 8)):
            lines.append(f"  {group}:")
            lines += [f"    {name}: '{PC_PALETTE_IN_ANSI_ORDER[offset + n]}'"
                      for n, name in enumerate(ANSI_NAMES)]
    write_file(f"{work}/alacritty.yml", "\n".join(lines) + "\n")
    return ["alacritty", "--config-file", f"{work}/alacritty.yml", "-e", "/bin/sh", "-c", inner]


def konsole_command(case, inner, work):
    background, foreground = BACKGROUNDS[case.background]
    scheme = [f"[Background]\nColor={rgb_list(background)}\n",
              f"[Foreground]\nColor={rgb_list(foreground)}\n"]
    if case.mode == "16":
        for n in range(8):
            scheme.append(f"[Color{n}]\nColor={rgb_list(PC_RGB[ANSI_TO_PC[n]])}\n")
            scheme.append(f"[Color{n}Intense]\nColor={rgb_list(PC_RGB[ANSI_TO_PC[n + 8]])}\n")
    scheme.append("[General]\nDescription=lamp\nOpacity=1\n")
    write_file(f"{work}/.local/share/konsole/lamp.colorscheme", "\n".join(scheme))
    write_file(f"{work}/.local/share/konsole/lamp.profile", (
        "[General]\nName=lamp\n"
        f"TerminalColumns={COLUMNS}\nTerminalRows={ROWS}\nTerminalMargin=0\nTerminalCenter=true\n"
        "[Appearance]\nColorScheme=lamp\nAntiAliasFonts=false\n"
        f"Font={FONT},-1,{FONT_PIXELS},5,50,0,0,0,0,0\n"
        "[Scrolling]\nScrollBarPosition=2\n"
        "[Cursor Options]\nCursorShape=0\n[Terminal Features]\nBlinkingCursorEnabled=false\n"))
    write_file(f"{work}/.config/konsolerc", (
        "[MainWindow]\nMenuBar=Disabled\nStatusBar=Disabled\n"
        "[TabBar]\nTabBarVisibility=AlwaysHideTabBar\n"))
    # Konsole's window and its sessions describe their menus and toolbars in KDE's GUI
    # files; a user's own copy of a higher version stands in for the built-in one, and
    # these have no toolbars.
    for part in ("konsole", "session"):
        write_file(f"{work}/.local/share/kxmlgui5/konsole/{part}ui.rc",
                   f'<!DOCTYPE gui SYSTEM "kpartgui.dtd">\n<gui name="{part}" version="1000"/>\n')
    return ["konsole", "--nofork", "--profile", "lamp", "--hide-menubar", "--hide-tabbar",
            "-e", "/bin/sh", "-c", inner]


def emulator_command(case, inner, work):
    """The emulator's command line running the shell command `inner`."""
    background, foreground = BACKGROUNDS[case.background]
    palette = PC_PALETTE_IN_ANSI_ORDER if case.mode == "16" else []
    geometry = f"{COLUMNS}x{ROWS}+0+0"
    if case.terminal in ("xterm", "screen", "tmux"):
        command = ["xterm", "-geometry", geometry, "-b", "2", "+sb", "-tn", case.term,
                   "-fa", f"{FONT}:pixelsize={FONT_PIXELS}:antialias=false",
                   "-bg", hex_of(background), "-fg", hex_of(foreground),
                   "-xrm", "XTerm*cursorBlink: false"]
        for n, colour in enumerate(palette):
            command += ["-xrm", f"XTerm*color{n}: {colour}"]
        return command + ["-e", "/bin/sh", "-c", inner]
    if case.terminal == "urxvt":
        command = ["urxvt", "-geometry", geometry, "-b", "2", "+sb", "-tn", case.term,
                   "-fn", f"xft:{FONT}:pixelsize={FONT_PIXELS}:antialias=false",
                   "-bg", hex_of(background), "-fg", hex_of(foreground)]
        for n, colour in enumerate(palette):
            command += ["-xrm", f"URxvt.color{n}: {colour}"]
        return command + ["-e", "/bin/sh", "-c", inner]
    if case.terminal == "st":
        return ["st", "-g", geometry, "-f", f"{FONT}:pixelsize={FONT_PIXELS}:antialias=false",
                "-e", "/bin/sh", "-c", f"printf '{osc_palette(case)}'; {inner}"]
    font_settings(work)
    if case.terminal == "vte":
        return sakura_command(case, inner, work)
    if case.terminal == "kitty":
        return kitty_command(case, inner, work)
    if case.terminal == "alacritty":
        return alacritty_command(case, inner, work)
    if case.terminal == "konsole":
        return konsole_command(case, inner, work)
    raise ValueError(case.terminal)


def run_lamp_command(case, lamp, work, term):
    """A shell command that notes what the emulator set, when lamp starts and its process
    id, then runs it with the case's TERM and COLORTERM (none unless the case gives one)."""
    colorterm = ("", f" COLORTERM={case.colorterm}") if case.colorterm else (" -u COLORTERM", "")
    return (f"echo \"$TERM $COLORTERM\" >{work}/own; "
            f"echo $$ >{work}/pid; date +%s.%N >{work}/started; "
            f"exec env{colorterm[0]} TERM={term}{colorterm[1]} {shell_quote(lamp)}")


def inner_command(case, lamp, work):
    run = run_lamp_command(case, lamp, work, case.inner_term or case.term)
    if case.terminal == "screen":
        with open(f"{work}/screenrc", "w") as rc:
            rc.write(f"startup_message off\nautodetach off\nterm {case.inner_term}\n")
        return f"exec screen -c {work}/screenrc -S lamp-e2e sh -c {shell_quote(run)}"
    if case.terminal == "tmux":
        with open(f"{work}/tmux.conf", "w") as conf:
            conf.write(f"set -g status off\nset -g default-terminal {case.inner_term}\n"
                       "set -as terminal-features 'xterm-256color:RGB'\n")
        return f"exec tmux -L lamp-e2e -f {work}/tmux.conf new-session {shell_quote(run)}"
    return run


def environment(work, display, case):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "LANG": "C.UTF-8",
           "DISPLAY": display, "TMUX_TMPDIR": work, "SCREENDIR": f"{work}/screens",
           "SYSSCREENRC": f"{work}/no-screenrc", "XAUTHORITY": f"{work}/no-xauthority"}
    if case.colorterm and not case.own:
        env["COLORTERM"] = case.colorterm  # as the emulator would export it
    if case.terminal in ("vte", "kitty", "alacritty", "konsole"):
        # kitty and alacritty draw with OpenGL: Mesa's software renderer on Xvfb's GLX.
        env.update({"LIBGL_ALWAYS_SOFTWARE": "1", "XDG_RUNTIME_DIR": f"{work}/run",
                    "NO_AT_BRIDGE": "1"})
        os.makedirs(f"{work}/run", mode=0o700, exist_ok=True)
    return env


def start_x_server(work):
    """An Xvfb of its own on a free display; its number comes back through a pipe."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x520x24",
                               "+extension", "GLX", "-nolisten", "tcp", "-noreset"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=open(f"{work}/xvfb.log", "w"), start_new_session=True)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as display_pipe:
        while not number.endswith(b"\n"):
            byte = display_pipe.read(1)
            if not byte:
                break
            number += byte
    if not number.strip():
        server.kill()
        raise RuntimeError("Xvfb did not start")
    return server, ":" + number.decode().strip()


def window_geometry(display):
    """(x, y, width, height) of the inside of the largest top-level window: the area
    within its X border, where the emulator draws."""
    env = {"DISPLAY": display, "PATH": os.environ["PATH"]}
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                             text=True, env=env).stdout
    windows = [line.split()[0] for line in listing.splitlines()
               if line.strip().startswith("0x")]
    best = None
    for window in windows:
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True,
                              env=env).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        try:
            x, y, width, height, border = (int(fields[name]) for name in (
                "Absolute upper-left X", "Absolute upper-left Y", "Width", "Height",
                "Border width"))
        except (KeyError, ValueError):
            continue
        # The corner given is the outside of the border.
        geometry = (x + border, y + border, width, height)
        if fields.get("Map State", "").strip() == "IsViewable" and (
                best is None or geometry[2] * geometry[3] > best[2] * best[3]):
            best = geometry
    return best


def screenshot(display, geometry):
    data = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True,
                          env={"DISPLAY": display, "PATH": os.environ["PATH"]}).stdout
    screen = read_xwd(data)
    x, y, width, height = geometry
    if x < 0 or y < 0 or x + width > screen.width or y + height > screen.height:
        raise ValueError(f"the window {width}x{height}+{x}+{y} is not all on the screen")
    return screen.crop(*geometry)


def shoot_placements(case, display, started, check):
    """The window's first two placements, each shot at its time from `started` and judged
    by `check(shot, placement)`; the window's geometry, or None where no window showed."""
    # The emulator may start its command before its window shows.
    if not wait_until(5, lambda: window_geometry(display) is not None, 0.05):
        case.problems.append("no emulator window on the screen")
        return None
    geometry = window_geometry(display)
    for placement, at in zip(PLACEMENTS, (FIRST_SHOT_S, SECOND_SHOT_S)):
        time.sleep(max(0.0, started + at - time.time()))
        shot = screenshot(display, geometry)
        case.shots.append(shot)
        late = time.time() - started
        if late > at + 1.2:
            case.problems.append(f"screenshot {len(case.shots)} taken late ({late:.1f} s)")
        case.problems += [f"placement {len(case.shots)}: {p}" for p in check(shot, placement)]
    return geometry


def run_case(case, lamp):
    work = tempfile.mkdtemp(prefix=f"lamp-{case.name}-")
    os.makedirs(f"{work}/screens", mode=0o700)
    open(f"{work}/no-screenrc", "w").close()
    server = emulator = None
    try:
        server, display = start_x_server(work)
        emulator = subprocess.Popen(emulator_command(case, inner_command(case, lamp, work), work),
                                    env=environment(work, display, case), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=open(f"{work}/emulator.log", "w"),
                                    start_new_session=True)
        started_file = f"{work}/started"
        if not wait_until(START_PATIENCE_S,
                          lambda: os.path.exists(started_file) and os.path.getsize(started_file) > 0, 0.05):
            case.problems.append("lamp did not start within "
                                 f"{START_PATIENCE_S} s ({open(f'{work}/emulator.log').read()[-200:]!r})")
            return case
        started = float(open(started_file).read())
        own = open(f"{work}/own").read().strip()
        if case.own and own != case.own:
            case.problems.append(f"the emulator set TERM and COLORTERM to {own!r},"
                                 f" not {case.own!r}")
        shoot_placements(case, display, started, lambda shot, placement: check_screen(
            shot, placement, case.mode, smooth=case.terminal in SMOOTH_TERMINALS))
        return case
    except Exception as error:  # a harness fault is this case's failure, not the run's
        case.problems.append(f"harness: {error}")
        return case
    finally:
        stop_case(case, work, emulator, server)


def stop_case(case, work, emulator, server):
    try:
        os.kill(int(open(f"{work}/pid").read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    if case.terminal == "tmux":
        subprocess.run(["tmux", "-L", "lamp-e2e", "kill-server"], env={"TMUX_TMPDIR": work},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if case.terminal == "screen":
        subprocess.run(["screen", "-S", "lamp-e2e", "-X", "quit"],
                       env={"SCREENDIR": f"{work}/screens"},
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for process in (emulator, server):
        if process is None:
            continue
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except OSError:
                pass
    shutil.rmtree(work, ignore_errors=True)


# ---- xterm as a VT220 without colour -----------------------------------------------
# xterm told to answer as a VT220 (-ti vt220), TERM=vt220, its colours off (colorMode):
# the program sends the entry's own strings, no colour, the bright colours bold. After
# SIGTERM the shell writes the banner's first line again below it, plainly: a bold line
# has more ink than the same text plain, which is how bold is told from the picture.

VT220_PLAIN_ROW = PLACEMENTS[1][0] + 3  # the row below the second placement


def vt220_inner_command(lamp, work):
    # Started in the background with the terminal as its input (a background job of a
    # shell without job control would get /dev/null), so the shell writes after its end.
    first_line = banner_segments(1, 1, 1)[0][2]
    return (f"exec 3<&0; env -u COLORTERM TERM=vt220 {shell_quote(lamp)} <&3 & "
            f"echo $! >{work}/pid; date +%s.%N >{work}/started; {{ wait $!; }} 2>/dev/null; "
            f"printf '%s' {shell_quote(first_line)}; sleep 60")


def ink(window, box, background):
    """How many pixels of the rectangle are not the background."""
    x0, y0, x1, y1 = box
    return sum(1 for row in window.rows[y0:y1] for i in range(3 * x0, 3 * x1, 3)
               if tuple(row[i:i + 3]) != background)


def check_vt220_screen(window, placement, background, foreground, plain_row=None):
    """Problems of a monochrome picture of this placement: every blank cell the terminal's
    own background, every glyph in its own foreground alone; with `plain_row`, the
    banner's first line (all its colours are bright here) bolder than the same text
    written plainly on that row."""
    cell_width, cell_height, left, top = terminal_grid(window)

    def box(row, column, width=1):
        return (left + (column - 1) * cell_width, top + (row - 1) * cell_height,
                left + (column - 1 + width) * cell_width, top + row * cell_height)
    row0, column0, base = placement
    segments = banner_segments(row0, column0, base)
    text_at = {(row, column + k): ch for row, column, text, _ in segments
               for k, ch in enumerate(text)}
    cursor = None
    if plain_row is not None:
        text_at.update({(plain_row, 1 + k): ch for k, ch in enumerate(segments[0][2])})
        cursor = (plain_row, 1 + len(segments[0][2]))  # shown again after the end
    problems = []
    for row in range(1, ROWS + 1):
        for column in range(1, COLUMNS + 1):
            if (row, column) == cursor:
                continue
            seen = window.colours_in(*box(row, column))
            if text_at.get((row, column), " ") == " ":
                if seen != {background}:
                    problems.append(f"the blank at {row},{column} shows"
                                    f" {' '.join(sorted(hex_of(c) for c in seen)[:3])}")
            elif seen != {background, foreground}:
                problems.append(f"{text_at[(row, column)]!r} at {row},{column} shows"
                                f" {' '.join(sorted(hex_of(c) for c in seen)[:3])}")
            if problems:
                return problems
    if plain_row is not None:
        row, column, text, colour = segments[0]
        bold = ink(window, box(row, column, len(text)), background)
        plain = ink(window, box(plain_row, 1, len(text)), background)
        if colour >= 8 and not bold > plain:
            problems.append(f"{text!r} in bright colour {colour} not bold: {bold} pixels of"
                            f" ink, {plain} written plainly")
    return problems


def run_vt220_case(lamp, background_name, keep):
    case = Case("xterm", "vt220", background_name, "vt220", note="-ti vt220, no colour")
    work = tempfile.mkdtemp(prefix=f"lamp-{case.name}-")
    background, foreground = BACKGROUNDS[background_name]
    server = emulator = None
    try:
        server, display = start_x_server(work)
        command = ["xterm", "-geometry", f"{COLUMNS}x{ROWS}+0+0", "-b", "2", "+sb",
                   "-ti", "vt220", "-tn", "vt220",
                   "-fa", f"{FONT}:pixelsize={FONT_PIXELS}:antialias=false",
                   "-bg", hex_of(background), "-fg", hex_of(foreground),
                   "-xrm", "XTerm*colorMode: false", "-xrm", "XTerm*cursorBlink: false",
                   "-e", "/bin/sh", "-c", vt220_inner_command(lamp, work)]
        emulator = subprocess.Popen(command, env=environment(work, display, case),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=open(f"{work}/emulator.log", "w"),
                                    start_new_session=True)
        started_file = f"{work}/started"
        if not wait_until(START_PATIENCE_S, lambda: os.path.exists(started_file)
                          and os.path.getsize(started_file) > 0, 0.05):
            case.problems.append(f"lamp did not start within {START_PATIENCE_S} s")
            return case
        started = float(open(started_file).read())
        geometry = shoot_placements(case, display, started, lambda shot, placement:
                                    check_vt220_screen(shot, placement, background, foreground))
        if geometry is None:
            return case
        os.kill(int(open(f"{work}/pid").read()), signal.SIGTERM)
        time.sleep(1.0)
        shot = screenshot(display, geometry)
        case.shots.append(shot)
        case.problems += [f"after the end: {p}" for p in check_vt220_screen(
            shot, PLACEMENTS[1], background, foreground, plain_row=VT220_PLAIN_ROW)]
        return case
    except Exception as error:
        case.problems.append(f"harness: {error}")
        return case
    finally:
        if keep:
            os.makedirs(keep, exist_ok=True)
            for n, shot in enumerate(case.shots, 1):
                write_png(shot, os.path.join(keep, f"{case.name}-{n}.png"))
        stop_case(case, work, emulator, server)


# kitty draws every glyph anti-aliased: it has no setting for it and leaves fontconfig's aside.
SMOOTH_TERMINALS = {"kitty"}

MODE_NAMES = {"16": "16 colours", "256": "256 colours", "24": "24-bit", "vt220": "VT220"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("lamp")
    # A case spends most of its time waiting for the placements; the starts of the
    # emulators are what take the processor.
    parser.add_argument("--jobs", type=int, default=min(32, 8 * len(os.sched_getaffinity(0))))
    parser.add_argument("--keep", help="write every screenshot as PNG here")
    parser.add_argument("--pictures", help="write one picture per terminal here")
    parser.add_argument("--only", nargs="*", help="terminals to run (default all)")
    args = parser.parse_args()
    lamp = os.path.realpath(args.lamp)
    tools = ("Xvfb", "xwd", "xwininfo", "xterm", "urxvt", "st", "screen", "tmux", "sakura", "kitty",
             "alacritty", "konsole")
    missing = [tool for tool in tools if shutil.which(tool) is None]
    checks = Checks()
    if missing:
        checks.report(False, f"missing tools: {' '.join(missing)} (tools/install-deps.sh installs them)")
        checks.exit()
    chosen = [c for c in cases() if not args.only or c.terminal in args.only]
    began = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        done = list(pool.map(lambda c: run_case(c, lamp), chosen))
        if not args.only or "xterm" in args.only:
            done += list(pool.map(lambda b: run_vt220_case(lamp, b, args.keep), BACKGROUNDS))
    for case in done:
        what = f"{case.terminal:7} {MODE_NAMES[case.mode]:12} on {case.background:5}"
        if case.note:
            what += f" ({case.note})"
        checks.report(not case.problems, what + (": " + "; ".join(case.problems[:3]) if case.problems else ""))
        if args.keep and case.mode != "vt220":
            os.makedirs(args.keep, exist_ok=True)
            for n, shot in enumerate(case.shots, 1):
                suffix = f"-{case.note.split('=')[-1].replace(' ', '-')}" if case.note else ""
                write_png(shot, os.path.join(args.keep, f"{case.name}{suffix}-{n}.png"))
    if args.pictures:
        os.makedirs(args.pictures, exist_ok=True)
        for terminal in dict.fromkeys(c.terminal for c in done):
            best = [c for c in done if c.terminal == terminal and c.background == "white" and c.shots]
            if best:
                write_png(best[-1].shots[0], os.path.join(args.pictures, f"terminal-{terminal}.png"))
    print(f"{len(done) - checks.failures} of {len(done)} cases passed in {time.monotonic() - began:.0f} s")
    checks.exit()


if __name__ == "__main__":
    main()
