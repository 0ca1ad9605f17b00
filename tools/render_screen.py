#!/usr/bin/python3
"""Render a terminal screen captured by `tmux capture-pane -p -e` to a PNG.

Usage: render_screen.py CAPTURE OUT.png [COLUMNS ROWS]

Each cell is painted in its own background and foreground, with the PC text palette
for the sixteen colours, so the picture shows the colours the program means rather
than those of whatever terminal theme happened to run it. 24-bit colours are taken as
they are; 256-palette colours with the standard xterm cube and grey ramp.
"""
import re
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_SIZE = 18
MARGIN = 10

# PC colours in SGR order (black, red, green, yellow/brown, blue, magenta, cyan, white),
# then the bright eight: SGR 30-37 / 40-47 and 90-97 / 100-107.
SGR_PALETTE = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
DEFAULT_FOREGROUND = SGR_PALETTE[7]
DEFAULT_BACKGROUND = SGR_PALETTE[0]
CUBE_STEPS = [0, 95, 135, 175, 215, 255]

CSI = re.compile(r"\x1b\[([0-9;:?]*)([@-~])")


def palette_256(index):
    if index < 16:
        return SGR_PALETTE[index]
    if index < 232:
        index -= 16
        return (CUBE_STEPS[index // 36], CUBE_STEPS[index // 6 % 6], CUBE_STEPS[index % 6])
    grey = 8 + 10 * (index - 232)
    return (grey, grey, grey)


class Pen:
    def __init__(self):
        self.reset()

    def reset(self):
        self.foreground = None  # None: the terminal's default
        self.background = None
        self.reverse = False

    def colours(self):
        foreground = self.foreground or DEFAULT_FOREGROUND
        background = self.background or DEFAULT_BACKGROUND
        return (background, foreground) if self.reverse else (foreground, background)

    def apply(self, parameters):
        codes = [int(part) if part else 0 for part in re.split("[;:]", parameters)]
        i = 0
        while i < len(codes):
            code = codes[i]
            if code == 0:
                self.reset()
            elif code == 7:
                self.reverse = True
            elif code == 27:
                self.reverse = False
            elif 30 <= code <= 37:
                self.foreground = SGR_PALETTE[code - 30]
            elif 40 <= code <= 47:
                self.background = SGR_PALETTE[code - 40]
            elif 90 <= code <= 97:
                self.foreground = SGR_PALETTE[code - 90 + 8]
            elif 100 <= code <= 107:
                self.background = SGR_PALETTE[code - 100 + 8]
            elif code == 39:
                self.foreground = None
            elif code == 49:
                self.background = None
            elif code in (38, 48) and i + 1 < len(codes):
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    colour = palette_256(codes[i + 2])
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    colour = tuple(codes[i + 2:i + 5])
                    i += 4
                else:
                    break
                if code == 38:
                    self.foreground = colour
                else:
                    self.background = colour
            # Bold, blink and the rest leave the colours as they are.
            i += 1


def parse(capture, columns, rows):
    """The captured text as rows of (character, foreground, background) cells."""
    pen = Pen()
    blank = (" ",) + pen.colours()
    screen = [[blank] * columns for _ in range(rows)]
    for row, line in enumerate(capture.split("\n")[:rows]):
        column = 0
        position = 0
        while position < len(line):
            match = CSI.match(line, position)
            if match:
                if match.group(2) == "m":
                    pen.apply(match.group(1))
                position = match.end()
                continue
            character = line[position]
            position += 1
            if character < " ":
                continue
            if column < columns:
                screen[row][column] = (character,) + pen.colours()
            column += 1
    return screen


def render(screen, path):
    font = ImageFont.truetype(FONT, FONT_SIZE)
    ascent, descent = font.getmetrics()
    cell_width = round(font.getlength("M"))
    cell_height = ascent + descent
    rows, columns = len(screen), len(screen[0])
    image = Image.new(
        "RGB",
        (columns * cell_width + 2 * MARGIN, rows * cell_height + 2 * MARGIN),
        DEFAULT_BACKGROUND,
    )
    draw = ImageDraw.Draw(image)
    for row, cells in enumerate(screen):
        top = MARGIN + row * cell_height
        for column, (character, foreground, background) in enumerate(cells):
            left = MARGIN + column * cell_width
            draw.rectangle(
                [left, top, left + cell_width - 1, top + cell_height - 1], fill=background
            )
            if character != " ":
                draw.text((left, top), character, font=font, fill=foreground)
    image.save(path, optimize=True)


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    columns, rows = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (80, 25)
    with open(sys.argv[1], encoding="utf-8", errors="replace") as capture:
        screen = parse(capture.read(), columns, rows)
    render(screen, sys.argv[2])


if __name__ == "__main__":
    main()
