"""Reads a tmux pane captured with `capture-pane -p -e` back into cells with PC colour
numbers, and checks the banner in it.

A blank's foreground does not show, so only its background is checked.

tmux reports each colour in the form the program sent: the 16 SGR colours (30-37,
90-97 and their backgrounds), an index of the 256 palette (38;5;n) or 24-bit RGB
(38;2;r;g;b). Each form is mapped back to the PC colour number it stands for; a colour
that is none of the sixteen stays unknown.

    python3 screen.py banner CAPTURE ROW COLUMN BASE FORM   FORM: 16, 256 or rgb
    python3 screen.py default-colours CAPTURE ROW
    python3 screen.py text name|slogan|number|redirected [COUNT]

Prints one line per check; the exit status is the number of failed checks. `text`
writes the banner's texts (COUNT times), for the shell scripts, without a newline.

`Terminal` is the other way in: the bytes a program wrote to a pseudo-terminal fed to a
small terminal of the same cells, strict about what it is sent, so that a sequence cut
short shows as a fault instead of being guessed at.
"""
import codecs
import re
import sys
from dataclasses import dataclass, field

# PC colour number -> RGB and nearest of the 256, the program's palette.
PC_RGB = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]
PC_256 = [16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231]
# ANSI order is black, red, green, yellow, blue, magenta, cyan, white: red and blue
# swap places against the PC's.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


@dataclass(frozen=True)
class Colour:
    form: str  # "16", "256" or "rgb"
    value: object

    def pc(self):
        if self.form == "16":
            return ANSI_TO_PC[self.value % 8] + (8 if self.value >= 8 else 0)
        if self.form == "256":
            if self.value < 16:
                return ANSI_TO_PC[self.value % 8] + (8 if self.value >= 8 else 0)
            return PC_256.index(self.value) if self.value in PC_256 else None
        return PC_RGB.index(self.value) if self.value in PC_RGB else None

    def __str__(self):
        pc = self.pc()
        return f"{'?' if pc is None else pc} ({self.form} form {self.value})"


@dataclass
class Style:
    fg: Colour | None = None  # None: the terminal's default
    bg: Colour | None = None
    flags: frozenset = field(default_factory=frozenset)  # SGR attribute numbers


FLAG_OFF = {22: (1, 2), 23: (3,), 24: (4,), 25: (5,), 27: (7,), 28: (8,), 29: (9,)}


def extended_colour(params, i):
    """Reads 5;n or 2;r;g;b after a 38 or 48; returns the colour and the next index."""
    if i < len(params) and params[i] == 5 and i + 1 < len(params):
        return Colour("256", params[i + 1]), i + 2
    if i < len(params) and params[i] == 2 and i + 3 < len(params):
        return Colour("rgb", tuple(params[i + 1:i + 4])), i + 4
    return None, len(params)


def apply_sgr(style, params):
    fg, bg, flags = style.fg, style.bg, set(style.flags)
    i = 0
    params = params or [0]
    while i < len(params):
        p = params[i]
        i += 1
        if p == 0:
            fg, bg, flags = None, None, set()
        elif 30 <= p <= 37:
            fg = Colour("16", p - 30)
        elif 90 <= p <= 97:
            fg = Colour("16", p - 90 + 8)
        elif 40 <= p <= 47:
            bg = Colour("16", p - 40)
        elif 100 <= p <= 107:
            bg = Colour("16", p - 100 + 8)
        elif p in (38, 48):
            colour, i = extended_colour(params, i)
            if p == 38:
                fg = colour
            else:
                bg = colour
        elif p == 39:
            fg = None
        elif p == 49:
            bg = None
        elif p in FLAG_OFF:
            flags -= set(FLAG_OFF[p])
        else:
            flags.add(p)
    return Style(fg, bg, frozenset(flags))


SEQUENCE = re.compile(r"\x1b\[([0-9;:]*)([A-Za-z])")


def parse(text):
    """Rows of (character, Style); the style carries over from line to line, as tmux
    writes it only where it changes."""
    rows = []
    style = Style()
    for line in text.split("\n"):
        cells = []
        at = 0
        for match in SEQUENCE.finditer(line):
            cells += [(ch, style) for ch in line[at:match.start()]]
            if match.group(2) == "m":
                params = [int(p) if p else 0 for p in re.split("[;:]", match.group(1))] if match.group(1) else []
                style = apply_sgr(style, params)
            at = match.end()
        cells += [(ch, style) for ch in line[at:]]
        rows.append(cells)
    return rows


def cell(rows, row, column):
    if row - 1 < len(rows) and column - 1 < len(rows[row - 1]):
        return rows[row - 1][column - 1]
    return (" ", Style())


def row_text(rows, row):
    return "".join(ch for ch, _ in rows[row - 1]).rstrip() if row - 1 < len(rows) else ""


# The banner's layout, the same table as tests/banner_layout.h (C++ and Python cannot
# share one file): (line, text, colour counted from the base colour?, colour). Each line
# starts at the placement's column; a segment starts right after the one before it.
BANNER_LAYOUT = [
    (0, "Lamplight Commons", True, 0),
    (1, "Norvale's ", True, 1),
    (1, "#1", False, 15),
    (1, " Christian BBS", True, 1),
    (2, "(", False, 8),
    (2, "555", True, 2),
    (2, ")", False, 8),
    (2, "555-0187", True, 2),
]


def banner_segments(row, column, base):
    """(row, column, text, PC foreground) of the banner's eight segments."""
    segments, at, line_before = [], column, None
    for line, text, from_base, colour in BANNER_LAYOUT:
        if line != line_before:
            at, line_before = column, line
        segments.append((row + line, at, text, base + colour if from_base else colour))
        at += len(text)
    return segments


def banner_line(line):
    return "".join(text for at, text, _, _ in BANNER_LAYOUT if at == line)


NAME, SLOGAN, NUMBER = banner_line(0), banner_line(1), banner_line(2)
# What one redraw writes when the output is not a terminal.
REDIRECTED_BANNER = "".join(line + "\r\n" for line in (NAME, SLOGAN, NUMBER)).encode()
# The segment a placement writes last, in one run of bytes: once it is in the output,
# the banner has been drawn.
LAST_SEGMENT = BANNER_LAYOUT[-1][1]


class Terminal:
    """Just enough of a terminal for lamp's output: cursor moves, erases in the current
    background, insert, colours, the cursor's visibility, printing with a pending wrap.
    `faults` lists what a real terminal would have misread: an escape sequence cut by
    another one or by a control, bytes that are not UTF-8, a stream that ends inside a
    sequence (see `finish`). Sequences it does not know go to `unknown`."""

    def __init__(self, columns, lines):
        self.columns, self.lines = columns, lines
        self.style = Style()
        self.cells = [self.blank_row() for _ in range(lines)]
        self.row = self.column = 1
        self.wrap_pending = False
        self.cursor_visible = True
        self.clears = 0
        self.bells = 0
        self.faults = []
        self.unknown = []
        self.sequence = None  # the escape sequence being read, from its ESC
        self.offset = 0  # bytes fed so far
        self.decoder = codecs.getincrementaldecoder("utf-8")("strict")

    def blank_row(self):
        return [(" ", Style(bg=self.style.bg))] * self.columns

    def resize(self, columns, lines):
        blank = (" ", Style())
        rows = [line[:columns] + [blank] * max(0, columns - len(line)) for line in self.cells[:lines]]
        rows += [[blank] * columns for _ in range(lines - len(rows))]
        self.cells, self.columns, self.lines = rows, columns, lines
        self.row, self.column = min(self.row, lines), min(self.column, columns)

    def feed(self, data):
        for byte in data:
            self.offset += 1
            if self.sequence is not None:
                self.sequence_byte(byte)
            elif byte == 0x1B:
                self.text_cut("an escape sequence")
                self.sequence = bytearray(b"\x1b")
            elif byte < 0x20 or byte == 0x7F:
                self.text_cut("a control")
                self.control(byte)
            else:
                try:
                    text = self.decoder.decode(bytes([byte]))
                except UnicodeDecodeError:
                    self.faults.append(f"byte {self.offset - 1}: not UTF-8")
                    self.decoder.reset()
                    text = "\ufffd"
                for character in text:
                    self.print_character(character)

    def finish(self):
        """The stream has ended: a sequence or a character still open is a fault."""
        if self.sequence is not None:
            self.faults.append(f"the output ends inside {bytes(self.sequence)!r}")
            self.sequence = None
        self.text_cut("the end of the output")

    def text_cut(self, by):
        try:
            self.decoder.decode(b"", final=True)
        except UnicodeDecodeError:
            self.faults.append(f"byte {self.offset - 1}: a UTF-8 character cut by {by}")
            self.decoder.reset()

    def sequence_byte(self, byte):
        sequence = self.sequence
        if len(sequence) >= 2 and sequence[1] != ord("["):
            # ESC, intermediates, a final: a designation such as ESC ( B (the ASCII set
            # as G0), which sgr0 of xterm's and the VT220's entries sends.
            if 0x20 <= byte <= 0x2F:
                sequence.append(byte)
                return
            self.sequence = None
            if 0x30 <= byte <= 0x7E:
                if bytes(sequence) + bytes([byte]) != b"\x1b(B":
                    self.unknown.append(bytes(sequence) + bytes([byte]))
            else:
                self.faults.append(f"byte {self.offset - 1}: {bytes(sequence)!r} cut by {bytes([byte])!r}")
                self.feed_again(byte)
            return
        if len(sequence) == 1:
            if byte == ord("["):
                sequence.append(byte)
                return
            if 0x20 <= byte <= 0x2F:
                sequence.append(byte)
                return
            self.sequence = None
            if 0x20 <= byte < 0x7F and byte != 0x5B:
                self.unknown.append(bytes(sequence) + bytes([byte]))
            else:
                self.faults.append(f"byte {self.offset - 1}: ESC followed by {bytes([byte])!r}")
                self.feed_again(byte)
            return
        if 0x20 <= byte <= 0x3F:
            if byte <= 0x2F or not any(0x20 <= b <= 0x2F for b in sequence[2:]):
                sequence.append(byte)
                return
        elif 0x40 <= byte <= 0x7E:
            self.sequence = None
            self.csi(sequence[2:].decode(), chr(byte))
            return
        self.sequence = None
        self.faults.append(f"byte {self.offset - 1}: {bytes(sequence)!r} cut by {bytes([byte])!r}")
        self.feed_again(byte)

    def feed_again(self, byte):
        self.offset -= 1
        self.feed(bytes([byte]))

    def control(self, byte):
        if byte == 0x0D:
            self.column, self.wrap_pending = 1, False
        elif byte == 0x0A:
            self.row = min(self.row + 1, self.lines)
        elif byte == 0x08:
            self.column, self.wrap_pending = max(self.column - 1, 1), False
        elif byte == 0x07:
            self.bells += 1
        else:
            self.unknown.append(bytes([byte]))

    def print_character(self, character):
        if self.wrap_pending:
            self.column, self.wrap_pending = 1, False
            self.row = min(self.row + 1, self.lines)
        self.cells[self.row - 1][self.column - 1] = (character, self.style)
        if self.column == self.columns:
            self.wrap_pending = True
        else:
            self.column += 1

    def csi(self, parameters, final):
        private = parameters.startswith("?")
        numbers = [int(p) if p.isdigit() else 0 for p in parameters.lstrip("?").split(";")] if parameters.lstrip("?") else []
        if private:
            if final in "hl" and 25 in numbers:
                self.cursor_visible = final == "h"
            else:
                self.unknown.append(f"CSI {parameters}{final}")
            return
        first = numbers[0] if numbers and numbers[0] else 1
        if final == "m":
            self.style = apply_sgr(self.style, numbers)
            return
        self.wrap_pending = False
        if final in "Hf":
            self.row = min(max(first, 1), self.lines)
            self.column = min(max(numbers[1] if len(numbers) > 1 and numbers[1] else 1, 1), self.columns)
        elif final == "A":
            self.row = max(self.row - first, 1)
        elif final == "B":
            self.row = min(self.row + first, self.lines)
        elif final == "C":
            self.column = min(self.column + first, self.columns)
        elif final == "D":
            self.column = max(self.column - first, 1)
        elif final == "G":
            self.column = min(first, self.columns)
        elif final == "d":
            self.row = min(first, self.lines)
        elif final == "J" and numbers[:1] == [2]:
            self.cells = [self.blank_row() for _ in range(self.lines)]
            self.clears += 1
        elif final == "J" and numbers[:1] in ([], [0]):
            # From the cursor to the end: from home (the Linux console's clear), all of it.
            line, at = self.cells[self.row - 1], self.column - 1
            for c in range(at, self.columns):
                line[c] = (" ", Style(bg=self.style.bg))
            for r in range(self.row, self.lines):
                self.cells[r] = self.blank_row()
            if (self.row, self.column) == (1, 1):
                self.clears += 1
        elif final == "K":
            line, at = self.cells[self.row - 1], self.column - 1
            mode = numbers[0] if numbers else 0
            span = {0: range(at, self.columns), 1: range(0, at + 1), 2: range(self.columns)}.get(mode, ())
            for c in span:
                line[c] = (" ", Style(bg=self.style.bg))
        elif final == "@":
            line, at = self.cells[self.row - 1], self.column - 1
            line[at:] = ([(" ", Style(bg=self.style.bg))] * first + line[at:])[:self.columns - at]
        elif final == "X":
            line, at = self.cells[self.row - 1], self.column - 1
            for c in range(at, min(at + first, self.columns)):
                line[c] = (" ", Style(bg=self.style.bg))
        else:
            self.unknown.append(f"CSI {parameters}{final}")

    def rows(self):
        """The screen as rows of (character, Style), as `parse` gives them."""
        return [list(line) for line in self.cells]

    def text(self, row):
        return "".join(ch for ch, _ in self.cells[row - 1]).rstrip() if 1 <= row <= self.lines else ""

    def text_at(self, row, column, length):
        if not 1 <= row <= self.lines:
            return ""
        return "".join(ch for ch, _ in self.cells[row - 1][column - 1:column - 1 + length])

    def banner(self):
        """(row, column, PC colour of the name) of the whole banner on the screen, or None."""
        for r in range(1, self.lines - 1):
            c = "".join(ch for ch, _ in self.cells[r - 1]).find(NAME)
            if c < 0:
                continue
            if self.text_at(r + 1, c + 1, len(SLOGAN)) == SLOGAN and self.text_at(r + 2, c + 1, len(NUMBER)) == NUMBER:
                foreground = self.cells[r - 1][c][1].fg
                return r, c + 1, foreground.pc() if foreground else None
        return None


def check_banner(rows, row, column, base, form, report):
    covered = set()
    for r, c, text, colour in banner_segments(row, column, base):
        cells = [cell(rows, r, c + k) for k in range(len(text))]
        covered.update((r, c + k) for k in range(len(text)))
        shown = "".join(ch for ch, _ in cells)
        problems = []
        if shown != text:
            problems.append(f"text {shown!r}")
        for ch, style in cells:
            # A blank shows only its background: its foreground is free.
            fg_shows = ch != " "
            if fg_shows and (style.fg is None or style.fg.pc() != colour or style.fg.form != form):
                problems.append(f"foreground {style.fg or 'default'}")
            if style.bg is None or style.bg.pc() != 0 or style.bg.form != form:
                problems.append(f"background {style.bg or 'default'}")
            if style.flags:
                problems.append(f"attributes {sorted(style.flags)}")
            if problems:
                break
        report(not problems, f"{text!r} at {r},{c} in colour {colour} on 0 ({form} form)"
               + (": " + ", ".join(problems) if problems else ""))
    stray = [(r + 1, c + 1) for r, line in enumerate(rows) for c, (ch, _) in enumerate(line)
             if ch != " " and (r + 1, c + 1) not in covered]
    report(not stray, "nothing else on the screen" + (f": text at {stray[:5]}" if stray else ""))
    # The clear blanks in the current background, black, sent explicitly: the blanks in
    # front of the name were written by the clear.
    lead = [cell(rows, row, c)[1].bg for c in range(1, column)]
    black = all(bg is not None and bg.pc() == 0 for bg in lead)
    report(black, f"the cleared blanks before column {column} on row {row} are black"
           + ("" if black else f" (found {lead[0] if lead else 'none'})"))


def check_default_colours(rows, row, report):
    cells = rows[row - 1] if row - 1 < len(rows) else []
    odd = [(c + 1, style) for c, (ch, style) in enumerate(cells)
           if ch != " " and (style.fg is not None or style.bg is not None or style.flags)]
    report(not odd, f"row {row} ({row_text(rows, row)!r}) is in the terminal's default colours"
           + (f": column {odd[0][0]} has {odd[0][1]}" if odd else ""))


def main(argv):
    if argv[1] == "text":
        texts = {"name": NAME.encode(), "slogan": SLOGAN.encode(), "number": NUMBER.encode(),
                 "redirected": REDIRECTED_BANNER}
        sys.stdout.buffer.write(texts[argv[2]] * (int(argv[3]) if len(argv) > 3 else 1))
        return 0
    failures = []

    def report(ok, text):
        print(("ok   " if ok else "FAIL ") + text)
        failures.extend([] if ok else [text])
        return ok

    with open(argv[2], encoding="utf-8", errors="replace") as capture:
        rows = parse(capture.read())
    if argv[1] == "banner":
        row, column, base = map(int, argv[3:6])
        check_banner(rows, row, column, base, argv[6], report)
    elif argv[1] == "default-colours":
        check_default_colours(rows, int(argv[3]), report)
    else:
        raise SystemExit(f"unknown check {argv[1]}")
    return len(failures)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
