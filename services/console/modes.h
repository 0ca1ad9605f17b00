// The terminals' modes while the program runs, and the one undo that puts back what was
// there. Also the terminal's size.
#pragma once

// Saves the modes found on the keyboard's and the screen's terminals (-1: not a
// terminal; both may be the same one) and sets the run's, with TCSANOW so that nothing
// typed is thrown away:
//  - the keyboard raw: no echo, no line editing, no key that acts (Ctrl+C, Ctrl+Z,
//    Ctrl+\, Ctrl+S and Ctrl+Q are plain characters), reads that never wait;
//  - the screen's output taken as sent, every byte as it is: the presentation moves the
//    cursor with carriage returns and the reports end their lines with CR LF, so no
//    output processing of the user's (ocrnl, onlret, olcuc, tab and fill delays) may
//    turn them into something else;
//  - a screen that is not also the keyboard: its echo off, so that what is typed there
//    never draws on the banner, and the keys that raise a signal kept (Ctrl+\ and
//    Ctrl+Z are then the one way out) without the flush that would cut a frame.
// Called again it sets the run's modes afresh (someone may have reset them while the
// process was stopped) and keeps the saved ones. False when a terminal refuses them.
bool enter_run_modes(int keyboard_fd, int screen_fd);

// Puts back the saved modes with TCSANOW; does nothing when they are back already.
void leave_run_modes();

struct TerminalSize {
    int columns = 0;
    int lines = 0;
};

// The size of the terminal on `fd`; false when it is not a terminal or tells no size.
bool read_terminal_size(int fd, TerminalSize& size);

// The model's size for a terminal of this size: 80 columns when it has room for them,
// else 40; 43 or 50 rows when it has exactly that many, else 25.
int model_width_for(const TerminalSize& size);
int model_rows_for(const TerminalSize& size);
