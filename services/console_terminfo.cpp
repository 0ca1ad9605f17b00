#include "services/console_terminfo.h"

#include <unistd.h>

// Last: it defines capability names such as `lines` and `columns` as macros.
#include <term.h>

namespace {

// Capability names as terminfo spells them; RGB and setrgbf are extended ones, which
// ncurses reads from an entry as it reads the standard ones.
constexpr const char* BACKGROUND_COLOUR_ERASE = "bce";
constexpr const char* MAX_COLOURS = "colors";
constexpr const char* DIRECT_COLOUR_FLAG = "RGB";
constexpr const char* SET_RGB_FOREGROUND = "setrgbf";
// setupterm's results (curses.h's OK, which term.h alone does not define) and its
// error out-parameter for an entry found.
constexpr int SETUPTERM_DONE = 0;
constexpr int SETUPTERM_FOUND = 1;

// tigetstr answers a pointer for a string the entry has, null for one it cancels and
// (char*)-1 for a name that is not a string capability.
bool is_present(const char* string) {
    return string != nullptr && string != reinterpret_cast<const char*>(-1);
}

}  // namespace

TerminalDescription read_terminal_description(const char* term) {
    TerminalDescription description;
    // With an error out-parameter setupterm reports instead of printing and exiting. The
    // descriptor is only used to ask the terminal's size, which nothing here reads.
    int found = 0;
    if (setupterm(term, STDOUT_FILENO, &found) != SETUPTERM_DONE || found != SETUPTERM_FOUND)
        return description;
    description.described = true;
    description.background_colour_erase = tigetflag(BACKGROUND_COLOUR_ERASE) > 0;
    const int colours = tigetnum(MAX_COLOURS);
    description.colours = colours >= 0 ? colours : -1;
    description.direct_colour =
        tigetflag(DIRECT_COLOUR_FLAG) > 0 || is_present(tigetstr(SET_RGB_FOREGROUND));
    // The entry is not needed again: its memory goes back now.
    del_curterm(cur_term);
    return description;
}
