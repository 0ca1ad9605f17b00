// The system's terminal database (terminfo): the compiled entry of a terminal, found
// where ncurses looks for it and read by the program's own reader of the format.
#pragma once

#include "services/terminal_description.h"

// What the database says about the terminal named `term`; `described` false when it has
// no such entry or it cannot be read. Never prints and never ends the process.
TerminalDescription read_terminal_description(const char* term);
