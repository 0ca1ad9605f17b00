// The input terminal's modes: raw while the program runs, and the one undo that puts
// back what was there. Also the terminal's size.
#pragma once

// Saves the modes found on `fd` and makes it raw: no echo, no line editing, no key
// that acts (Ctrl+C, Ctrl+Z, Ctrl+\, Ctrl+S and Ctrl+Q are plain characters), reads
// that never wait. Applied with TCSANOW so that nothing typed is thrown away. Called
// again while raw it applies the raw modes afresh (someone may have reset them while
// the process was stopped) and keeps the saved ones.
bool enter_raw_mode(int fd);

// Puts back the saved modes with TCSANOW; does nothing when they are back already.
void leave_raw_mode();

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
