// The terminals' modes while the program runs (services/session_rules.h says which), and
// the one undo that puts back what was there. Also the terminal's size.
#pragma once

#include <termios.h>

#include "services/session_rules.h"

// One terminal the program uses: what it found there, what it uses it for, and whether
// the run's modes were ever set on it (only then is there anything to put back).
struct ChangedTerminal {
    int fd = -1;
    termios saved{};
    TerminalUse use;
    bool changed = false;
};

struct RunModes {
    ChangedTerminal terminals[2];  // the keyboard's and the screen's, or the one for both
    int count = 0;                 // saved once, at the first entry
    bool on = false;
};

// Saves the modes found on the keyboard's and the screen's terminals (-1: not a
// terminal; both may be the same one) and sets the run's. Called again it sets the run's
// modes afresh (someone may have reset them while the process was stopped) and keeps the
// saved ones. False when a terminal refuses them, or when an ending signal came while a
// process in the background waited to be let set them.
bool enter_run_modes(RunModes& modes, int keyboard_fd, int screen_fd);

// Puts back the saved modes with TCSANOW, never stopping on SIGTTOU; does nothing when
// they are back already.
void leave_run_modes(RunModes& modes);

// The size of the terminal on `fd`; false when it is not a terminal or tells no size.
bool read_terminal_size(int fd, TerminalSize& size);
