// The system's terminal database (terminfo), read through ncurses' terminfo library.
// Nothing else of curses is used: the presentation stays the program's own.
#pragma once

#include "services/terminal_abilities.h"

// What the database says about the terminal named `term`; `described` false when it has
// no such entry or cannot be read. Never prints and never ends the process.
TerminalDescription read_terminal_description(const char* term);
