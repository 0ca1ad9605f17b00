// What ncurses' own terminfo library makes of an entry: the reference the program's
// reader is held to, by the unit tests and by the differential fuzz target. Include it
// after every other header: <term.h> defines capability names such as `lines` as macros.
#pragma once

// Before <term.h>: the names of its strings are the library's macros there.
#include "services/terminal_description.h"
// clang-format off
#include <term.h>
// clang-format on

// setupterm for the terminal `name`, found along the search path the environment sets:
// true when the library takes the entry, which is then the current one.
inline bool ncurses_sets_up(const char* name) {
    int found = 0;
    return setupterm(name, -1, &found) == 0;  // 0: OK
}

// The capability names of the strings the program keeps, in TerminalString's order.
inline constexpr const char* TERMINAL_STRING_NAMES[TERMINAL_STRING_COUNT] = {
    "bel",   "cr",   "clear", "cup",  "cud1", "civis", "cub1",  "cnorm",
    "blink", "bold", "sgr0",  "ich1", "ind",  "setaf", "setab", "ich",
};

// The current entry's bce, colours, am and strings.
inline void ncurses_standard_facts(TerminalDescription& description) {
    description.described = true;
    description.background_colour_erase = tigetflag("bce") > 0;
    description.colours = tigetnum("colors") >= 0 ? tigetnum("colors") : -1;
    description.wraps_at_right_margin = tigetflag("am") > 0;
    for (std::size_t i = 0; i < TERMINAL_STRING_COUNT; ++i) {
        const char* value = tigetstr(TERMINAL_STRING_NAMES[i]);
        if (value != nullptr && value != reinterpret_cast<const char*>(-1))
            keep_string(description, static_cast<TerminalString>(i), value);
    }
}

// Whether the current entry says direct colour. These look the names up among the
// extended capabilities, where the library can crash on a name it could not read.
inline bool ncurses_direct_colour() {
    const auto is_string = [](const char* value) {
        return value != nullptr && value != reinterpret_cast<const char*>(-1);
    };
    return tigetflag("RGB") > 0 || tigetnum("RGB") > 0 || is_string(tigetstr("RGB")) ||
           is_string(tigetstr("setrgbf"));
}

// ncurses' answer for `name`; `described` only when setupterm takes the entry.
inline TerminalDescription as_ncurses_reads_it(const char* name) {
    TerminalDescription description;
    if (!ncurses_sets_up(name)) return description;
    ncurses_standard_facts(description);
    description.direct_colour = ncurses_direct_colour();
    del_curterm(cur_term);
    return description;
}
