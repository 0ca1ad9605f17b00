"""Reads a tmux pane captured with `capture-pane -p -e` back into cells with PC colour
numbers, and checks the banner in it.

A blank's foreground does not show, so only its background is checked.

tmux reports each colour in the form the program sent: the 16 SGR colours (30-37,
90-97 and their backgrounds), an index of the 256 palette (38;5;n) or 24-bit RGB
(38;2;r;g;b). Each form is mapped back to the PC colour number it stands for; a colour
that is none of the sixteen stays unknown.

    python3 screen.py banner CAPTURE ROW COLUMN BASE FORM   FORM: 16, 256 or rgb
    python3 screen.py default-colours CAPTURE ROW

Prints one line per check; the exit status is the number of failed checks.
"""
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


FAILURES = 0


def report(ok, text):
    global FAILURES
    print(("ok   " if ok else "FAIL ") + text)
    FAILURES += 0 if ok else 1


def banner_segments(row, column, base):
    """(row, column, text, PC foreground) of the banner's eight segments."""
    return [
        (row, column, "Lamplight Commons", base),
        (row + 1, column, "Norvale's ", base + 1),
        (row + 1, column + 10, "#1", 15),
        (row + 1, column + 12, " Christian BBS", base + 1),
        (row + 2, column, "(", 8),
        (row + 2, column + 1, "555", base + 2),
        (row + 2, column + 4, ")", 8),
        (row + 2, column + 5, "555-0187", base + 2),
    ]


def check_banner(rows, row, column, base, form):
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


def check_default_colours(rows, row):
    cells = rows[row - 1] if row - 1 < len(rows) else []
    odd = [(c + 1, style) for c, (ch, style) in enumerate(cells)
           if ch != " " and (style.fg is not None or style.bg is not None or style.flags)]
    report(not odd, f"row {row} ({row_text(rows, row)!r}) is in the terminal's default colours"
           + (f": column {odd[0][0]} has {odd[0][1]}" if odd else ""))


def main(argv):
    with open(argv[2], encoding="utf-8", errors="replace") as capture:
        rows = parse(capture.read())
    if argv[1] == "banner":
        row, column, base = map(int, argv[3:6])
        check_banner(rows, row, column, base, argv[6])
    elif argv[1] == "default-colours":
        check_default_colours(rows, int(argv[3]))
    else:
        raise SystemExit(f"unknown check {argv[1]}")
    return FAILURES


if __name__ == "__main__":
    sys.exit(main(sys.argv))
