#include "services/terminal_abilities.h"

#include <string_view>

#include "services/terminfo_parameters.h"

namespace {

constexpr std::string_view SUFFIX_256 = "-256color";
// GNU screen's entries are "screen" and its variants: screen-256color, screen.xterm-new.
constexpr std::string_view SCREEN_NAME = "screen";
constexpr std::string_view LINUX_CONSOLE_NAME = "linux";
constexpr std::string_view ANNOUNCED_24_BIT[] = {"truecolor", "24bit"};
constexpr int COLOURS_OF_PALETTE_256 = 256;
constexpr int FEWEST_COLOURS = 8;  // colors#2 is black and white: no colour to set
// What SGR's setaf and setab give for red, the colour whose numbers ANSI and SGR share:
// the 8 colours' form, or the 256 palette's for every colour.
constexpr int RED = 1;
constexpr std::string_view SGR_RED_FOREGROUND[] = {"\x1b[31m", "\x1b[38;5;1m"};
constexpr std::string_view SGR_RED_BACKGROUND[] = {"\x1b[41m", "\x1b[48;5;1m"};

std::string_view text_of(const char* variable) {
    return variable == nullptr ? std::string_view{} : std::string_view{variable};
}

// "name" itself, or "name" followed by a variant after '-' or '.'.
bool is_of_family(std::string_view term, std::string_view name) {
    if (!term.starts_with(name)) return false;
    return term.size() == name.size() || term[name.size()] == '-' || term[name.size()] == '.';
}

bool announces_24_bit(std::string_view colorterm) {
    for (const std::string_view announcement : ANNOUNCED_24_BIT)
        if (colorterm == announcement) return true;
    return false;
}

// GNU screen names itself in STY in every window. Without STY (a shell that dropped
// it, su, ssh from a window) a screen entry in TERM tells, unless tmux set it: tmux uses
// the same entries and says so in TMUX.
bool inside_gnu_screen(const TerminalEnvironment& environment) {
    if (!text_of(environment.sty).empty()) return true;
    return is_of_family(text_of(environment.term), SCREEN_NAME) &&
           text_of(environment.tmux).empty();
}

}  // namespace

bool names_a_terminal(const char* term) {
    return !text_of(term).empty();
}

TerminalAbilities terminal_abilities_for(const TerminalEnvironment& environment,
                                         const TerminalDescription& description) {
    const std::string_view term = text_of(environment.term);
    const bool described = description.described && names_a_terminal(environment.term);
    const bool in_screen = inside_gnu_screen(environment);
    // Inside GNU screen only one of screen's own entries tells what screen does: an
    // entry of the terminal outside (TERM set by hand) speaks for that terminal.
    const bool speaks_for_screen = !in_screen || is_of_family(term, SCREEN_NAME);

    TerminalAbilities abilities;
    const bool may_take_colorterm = !in_screen && !is_of_family(term, LINUX_CONSOLE_NAME);
    if (described && description.direct_colour && speaks_for_screen) {
        abilities.colours = ColourMode::true_colour;
    } else if (may_take_colorterm && announces_24_bit(text_of(environment.colorterm))) {
        abilities.colours = ColourMode::true_colour;
    } else if (described ? description.colours >= COLOURS_OF_PALETTE_256
                         : term.ends_with(SUFFIX_256)) {
        abilities.colours = ColourMode::palette_256;
    }

    if (abilities.colours == ColourMode::sixteen && is_of_family(term, LINUX_CONSOLE_NAME))
        abilities.colours = ColourMode::sixteen_by_intensity;

    // GNU screen erases in the default background unless its bce is on, and then TERM
    // names one of its -bce entries.
    abilities.erase_fills_background =
        described ? description.background_colour_erase && speaks_for_screen : !in_screen;
    if (!described) return abilities;

    abilities.from_entry = true;
    abilities.entry = description;
    abilities.addresses_cursor = has_string(description, TerminalString::cursor_address);
    const int red[] = {RED};
    const auto sets = [&](TerminalString which, const std::string_view(&forms)[2]) {
        const TerminfoResult red_bytes = terminal_bytes(string_of(description, which), red, 1);
        return view_of(red_bytes) == forms[0] || view_of(red_bytes) == forms[1];
    };
    abilities.sgr_colours = description.colours >= FEWEST_COLOURS &&
                            sets(TerminalString::set_foreground, SGR_RED_FOREGROUND) &&
                            sets(TerminalString::set_background, SGR_RED_BACKGROUND);
    abilities.monochrome = description.colours < FEWEST_COLOURS ||
                           !has_string(description, TerminalString::set_foreground);
    // A monochrome screen shows the terminal's own background whatever was set: its erase
    // gives just that. Without a clear of its own the screen is blanked cell by cell.
    if (abilities.monochrome) abilities.erase_fills_background = true;
    if (!has_string(description, TerminalString::clear_screen))
        abilities.erase_fills_background = false;
    return abilities;
}
