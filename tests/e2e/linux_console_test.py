"""Checks the bytes lamp sends with TERM=linux against what the Linux console is known to
understand, without a real console: its terminal description (infocmp -1 -x linux) and
its documented escape set (console_codes(4)).

lamp runs on a pseudo-terminal of 80x25 with TERM=linux (and COLORTERM=truecolor, as an
ssh session from a desktop's emulator may carry it) through the first two placements
(two clears), a resize to 100x30 (a repaint of everything) and Space. Every control
sequence and control byte it wrote must be one that the description has, with any
numbers in the places of its parameters, or one of the console_codes(4) sequences
below. Colours must be the 16 SGR colours: the console takes the 256-colour and 24-bit
forms but shoehorns them into its 16, which would show the PC palette wrongly.

    python3 tests/e2e/linux_console_test.py build-run/lamp

Prints one line per check; the exit status is 1 when any failed.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import Checks, PtyRun  # noqa: E402
from screen import NAME  # noqa: E402

ESC = 0x1B
NUMBER = "\0"  # stands for a parameter's digits in a template

# console_codes(4): ECMA-48 CSI sequences (with their numeric parameters), the DEC
# private modes, and the SGR parameters, as the Linux console documents them.
CONSOLE_CSI_FINALS = set("@ABCDEFGHJKLMPXacdefghlmnqrsu`")
CONSOLE_PRIVATE_MODES = {1, 3, 5, 6, 7, 8, 9, 25, 1000}
CONSOLE_SGR = ({0, 1, 2, 3, 4, 5, 7, 10, 11, 12, 21, 22, 23, 24, 25, 27, 39, 49}
               | set(range(30, 38)) | set(range(40, 48)) | set(range(90, 98))
               | set(range(100, 108)))
EXTENDED_COLOUR_SGR = {38, 48}

CHECKS = Checks()
report = CHECKS.report


# ---- The description ----------------------------------------------------------------

def unescape_terminfo(value):
    """A terminfo string's bytes, with each parameter's output as NUMBER; None for one
    whose output depends on conditions or characters (%?, %c, %s)."""
    if re.search(r"%[?te;cs]", value.replace("%%", "")):
        return None
    value = re.sub(r"\$<[0-9.*/]+>", "", value)  # padding
    out = []
    i = 0
    while i < len(value):
        ch = value[i]
        if ch == "\\" and i + 1 < len(value):
            nxt = value[i + 1]
            simple = {"E": "\x1b", "e": "\x1b", "n": "\n", "l": "\n", "r": "\r", "t": "\t",
                      "b": "\b", "f": "\f", "s": " ", "^": "^", "\\": "\\", ",": ",", ":": ":"}
            if nxt in simple:
                out.append(simple[nxt])
                i += 2
            elif nxt.isdigit():
                digits = re.match(r"[0-7]{1,3}", value[i + 1:]).group(0)
                out.append(chr(int(digits, 8) or 0x80))  # \0 stands for \200
                i += 1 + len(digits)
            else:
                out.append(nxt)
                i += 2
        elif ch == "^" and i + 1 < len(value):
            out.append(chr(ord(value[i + 1]) & 0x1F))
            i += 2
        elif ch == "%" and i + 1 < len(value):
            nxt = value[i + 1]
            if nxt == "%":
                out.append("%")
                i += 2
            elif nxt == "p" or nxt == "P" or nxt == "g":
                i += 3
            elif nxt == "{":
                i = value.index("}", i) + 1
            elif nxt == "'":
                i += 4
            elif nxt in "d":
                out.append(NUMBER)
                i += 2
            elif re.match(r"%[0-9:.+#x ]*[doxX]", value[i:]):
                i += len(re.match(r"%[0-9:.+#x ]*[doxX]", value[i:]).group(0))
                out.append(NUMBER)
            else:  # %i, arithmetic and the like: no output of their own
                i += 2
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def description_sequences(name):
    """{template of one sequence or control byte: capability} from the description."""
    listing = subprocess.run(["infocmp", "-1", "-x", name], capture_output=True, text=True,
                             check=True).stdout
    templates = {}
    for line in listing.splitlines():
        match = re.match(r"\s+([A-Za-z0-9_]+)=(.*),$", line)
        if not match:
            continue
        expanded = unescape_terminfo(match.group(2))
        if expanded is None:
            continue
        for token in tokens(expanded.encode("latin-1"), templates_allowed=True):
            if token[0] == ESC or token[0] < 0x20 or token[0] == 0x7F:
                templates.setdefault(token.decode("latin-1"), match.group(1))
    return templates


def template_pattern(template):
    return re.compile(re.escape(template).replace(re.escape(NUMBER), "[0-9]+").encode("latin-1"))


# ---- Tokens -------------------------------------------------------------------------

def tokens(data, templates_allowed=False):
    """The bytes cut into escape sequences, single control bytes and runs of text."""
    out = []
    i = 0
    while i < len(data):
        byte = data[i]
        if byte == ESC and i + 1 < len(data) and data[i + 1] == ord("["):
            j = i + 2
            while j < len(data) and (0x30 <= data[j] <= 0x3F or
                                     (templates_allowed and data[j] == 0)):
                j += 1
            while j < len(data) and 0x20 <= data[j] <= 0x2F:
                j += 1
            out.append(data[i:j + 1])
            i = j + 1
        elif byte == ESC and i + 1 < len(data) and data[i + 1] == ord("]"):
            j = i + 2
            while j < len(data) and data[j] != 0x07 and data[j:j + 2] != b"\x1b\\":
                j += 1
            j += 1 if j < len(data) and data[j] == 0x07 else 2
            out.append(data[i:j])
            i = j
        elif byte == ESC:
            j = i + 1
            while j < len(data) and 0x20 <= data[j] <= 0x2F:
                j += 1
            out.append(data[i:j + 1])
            i = j + 1
        elif byte < 0x20 or byte == 0x7F:
            out.append(data[i:i + 1])
            i += 1
        else:
            j = i
            while j < len(data) and data[j] >= 0x20 and data[j] != 0x7F:
                j += 1
            out.append(data[i:j])
            i = j
    return out


def documented_by_console_codes(sequence):
    """Why console_codes(4) covers this CSI sequence, or None."""
    match = re.fullmatch(rb"\x1b\[(\??)([0-9;]*)(.)", sequence)
    if not match:
        return None
    private, parameters, final = match.group(1), match.group(2).decode(), chr(match.group(3)[0])
    numbers = [int(p) if p else 0 for p in parameters.split(";")] if parameters else []
    if private:
        return "DEC private mode" if final in "hl" and numbers and set(numbers) <= CONSOLE_PRIVATE_MODES else None
    if final == "m":
        return "SGR" if set(numbers) <= CONSOLE_SGR else None
    return f"ECMA-48 CSI {final}" if final in CONSOLE_CSI_FINALS else None


# ---- The run ------------------------------------------------------------------------

def run_lamp(lamp):
    """Everything lamp wrote on its terminal with TERM=linux, and its exit status."""
    run = PtyRun([lamp], columns=80, rows=25, env={"TERM": "linux", "COLORTERM": "truecolor"})
    try:
        run.pump(3.5)  # the first placement and the second's clear
        run.resize(100, 30)  # the kernel sends SIGWINCH to the pty's foreground group
        run.pump(0.5)
        run.send(b" ")
        run.wait_end(5)
        return bytes(run.output), run.status
    finally:
        run.close()


def main():
    lamp = os.path.realpath(sys.argv[1])
    if shutil.which("infocmp") is None:
        sys.exit("infocmp is not installed (ncurses-bin)")
    output, status = run_lamp(lamp)
    report(status == 0, f"lamp with TERM=linux ended by Space with status 0 (status {status})")
    report(output.count(NAME.encode()) >= 3,
           "the banner drawn for both placements and again after the resize")

    described = [(template_pattern(template), capability)
                 for template, capability in description_sequences("linux").items()]
    seen = {}  # sequence -> what covers it
    for token in tokens(output):
        if token[0] != ESC and token[0] >= 0x20 and token[0] != 0x7F:
            continue
        if token in seen:
            continue
        cover = next((f"linux's {capability}" for pattern, capability in described
                      if pattern.fullmatch(token)), None)
        seen[token] = cover or documented_by_console_codes(token)
    unknown = sorted(repr(bytes(t))[2:-1] for t, cover in seen.items() if cover is None)
    report(not unknown, f"all {len(seen)} kinds of control sequence and byte are the linux"
           " description's or console_codes(4)'s" + (f"; not: {', '.join(unknown[:8])}" if unknown else ""))
    for token, cover in sorted(seen.items()):
        print(f"     {repr(bytes(token))[2:-1]:24} {cover or '?'}")

    extended = [t for t in seen if re.fullmatch(rb"\x1b\[[0-9;]*m", t) and
                {int(p) for p in t[2:-1].split(b";") if p} & EXTENDED_COLOUR_SGR]
    report(not extended, "colours in the 16 SGR colours only (no 38 or 48 forms)"
           + (f"; found {repr(extended[0])}" if extended else ""))
    # The blanking escapes are the kernel's virtual consoles' own: a pseudo-terminal that
    # calls itself linux is none of them.
    blank = re.search(rb"\x1b\[(9;[0-9]*|13)\]", output)
    report(not blank, "no blank interval or unblank sent to a pseudo-terminal with TERM=linux"
           + (f"; found {blank.group()!r}" if blank else ""))
    CHECKS.exit()


if __name__ == "__main__":
    main()
