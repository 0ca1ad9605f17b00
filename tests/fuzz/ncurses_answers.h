// The exchange between the entry reader's fuzz target and the process that asks ncurses:
// the target writes a name's length and the name; the process answers with what the
// library said, then with the end of that name's answers.
#pragma once

#include <cstddef>

#include "services/terminal_description.h"

// The strings the program sends with parameters, each worked out as it sends them: the
// library's tparm is the answer the program's parameter language is held to.
struct ExpansionProbe {
    TerminalString which;
    int parameters[2];
    int count;
};
inline constexpr ExpansionProbe EXPANSION_PROBES[] = {
    {TerminalString::cursor_address, {14, 26}, 2},  {TerminalString::cursor_address, {0, 0}, 2},
    {TerminalString::cursor_address, {24, 79}, 2},  {TerminalString::set_foreground, {10, 0}, 1},
    {TerminalString::set_foreground, {231, 0}, 1},  {TerminalString::set_background, {0, 0}, 1},
    {TerminalString::insert_characters, {1, 0}, 1},
};
inline constexpr std::size_t EXPANSION_ROOM = 256;

struct NcursesMessage {
    enum Kind : char { standard, direct, expanded, end } kind;
    // `standard`: described, bce, colours, am, strings; `direct`: all
    TerminalDescription description;
    // `expanded`: tparm's result for one probe, when it fits, and how tparm took the
    // string: in the termcap manner (no %p: it pushes parameters itself), or with a
    // parameter it takes for a string (given with %s or %l)
    std::size_t probe = 0;
    bool termcap_manner = false;
    bool takes_a_string = false;
    std::size_t size = 0;
    char bytes[EXPANSION_ROOM] = {};
};

inline constexpr std::size_t NCURSES_NAME_ROOM = 64;
