// The exchange between the entry reader's fuzz target and the process that asks ncurses:
// the target writes a name's length and the name; the process answers with what the
// library said, then with the end of that name's answers.
#pragma once

#include <cstddef>

#include "services/terminal_description.h"

struct NcursesMessage {
    enum Kind : char { standard, direct, end } kind;
    TerminalDescription description;  // `standard`: described, bce, colours; `direct`: all
};

inline constexpr std::size_t NCURSES_NAME_ROOM = 64;
