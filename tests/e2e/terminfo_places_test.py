"""lamp on a pseudo-terminal when a place of the terminal database holds no regular file:
a FIFO nobody writes, or a link to the terminal itself, where the entry of TERM would be.

Such a place is passed over as one holding no entry: the start does not wait on it, the
banner is drawn with what the next place (the system's entry) says, the keys typed stay
the program's, and an ending signal soon after the start ends it at once.

    python3 tests/e2e/terminfo_places_test.py build-run/lamp
"""
import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "lib"))
from pty_harness import Checks, PtyRun  # noqa: E402
from screen import NAME as NAME_TEXT  # noqa: E402

LAMP = os.path.realpath(sys.argv[1])
NAME = NAME_TEXT.encode()
DIRECT_COLOUR = b"\x1b[38;2;"
checks = Checks()
report = checks.report
work = tempfile.mkdtemp()


def home_with(kind, term, also_hexadecimal=False):
    """A HOME whose ~/.terminfo holds `kind` ("fifo" or "tty") in the place of `term`
    (also in the hexadecimal form of its folder); its path."""
    home = tempfile.mkdtemp(dir=work)
    folders = [term[0]] + ([f"{ord(term[0]):02x}"] if also_hexadecimal else [])
    for folder in folders:
        place = os.path.join(home, ".terminfo", folder, term)
        os.makedirs(os.path.dirname(place))
        if kind == "fifo":
            os.mkfifo(place)
        else:
            os.symlink("/dev/tty", place)
    return home


for kind, term in (("fifo", "xterm"), ("tty", "xterm"), ("fifo", "xterm-direct")):
    what = f"~/.terminfo/{term[0]}/{term} a {'FIFO' if kind == 'fifo' else 'link to /dev/tty'}, TERM={term}"
    run = PtyRun([LAMP], env={"HOME": home_with(kind, term), "TERM": term})
    if report(run.pump(5, lambda: NAME in run.output), f"{what}: the banner is drawn"):
        if term == "xterm-direct":
            report(DIRECT_COLOUR in run.output, f"{what}: in 24-bit colour, from the system's entry")
        run.send(b" ")
        report(run.wait_end(3) and run.status == 0,
               f"{what}: Space ends it with status 0 (got {run.status})")
        report(run.modes_kept(), f"{what}: the terminal's modes as before")
    run.close()

# Every place the search looks at first blocks an open: each of them would hold the start.
print("# SIGTERM half a second after the start", flush=True)
terminfo = home_with("fifo", "xterm", also_hexadecimal=True)
run = PtyRun([LAMP], env={"HOME": home_with("fifo", "xterm", also_hexadecimal=True),
                          "TERMINFO": os.path.join(terminfo, ".terminfo"), "TERM": "xterm"})
run.pump(0.5)
run.signal(signal.SIGTERM)
ended = run.wait_end(1)
report(ended and run.status == -signal.SIGTERM,
       f"the first SIGTERM ends it within 1 s, as killed by it (got {run.status})")
report(run.modes_kept(), "the terminal's modes as before")
run.close()

shutil.rmtree(work)
checks.exit()
