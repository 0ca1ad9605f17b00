#include "services/terminal_abilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An entry of an ECMA-48 terminal with these facts: its strings as xterm's.
TerminalDescription ecma_48_entry(bool bce, int colours, bool direct) {
    TerminalDescription description{true, bce, colours, direct, true, {}};
    keep_string(description, TerminalString::cursor_address, "\x1b[%i%p1%d;%p2%dH");
    keep_string(description, TerminalString::clear_screen, "\x1b[H\x1b[2J");
    keep_string(description, TerminalString::set_foreground, "\x1b[3%p1%dm");
    keep_string(description, TerminalString::set_background, "\x1b[4%p1%dm");
    return description;
}

// The facts of entries as ncurses 6.4's database has them (infocmp -x NAME).
const TerminalDescription UNDESCRIBED{};
const TerminalDescription XTERM = ecma_48_entry(true, 8, false);
const TerminalDescription XTERM_256 = ecma_48_entry(true, 256, false);
const TerminalDescription XTERM_DIRECT = ecma_48_entry(true, 0x1000000, true);
const TerminalDescription RXVT_UNICODE = ecma_48_entry(true, 88, false);
const TerminalDescription TMUX_256 = ecma_48_entry(false, 256, false);
const TerminalDescription SCREEN = ecma_48_entry(false, 8, false);
const TerminalDescription SCREEN_256 = ecma_48_entry(false, 256, false);
const TerminalDescription SCREEN_BCE = ecma_48_entry(true, 8, false);
const TerminalDescription LINUX = ecma_48_entry(true, 8, false);
// No such entry ships; one a user of screen 5.0 with its truecolor on would write.
const TerminalDescription SCREEN_DIRECT = ecma_48_entry(true, 0x1000000, true);

constexpr const char* STY = "4242.pts-1.host";
constexpr const char* TMUX = "/tmp/tmux-0/default,4242,0";

constexpr bool ERASES = true;
constexpr bool PAINTS = false;

struct Case {
    const char* term;
    const char* colorterm;
    const char* sty;
    const char* tmux;
    TerminalDescription description;
    ColourMode colours;
    bool erase_fills_background;
};

const char* shown(const char* text) {
    return text == nullptr ? "unset" : text;
}

void expect_abilities(const Case& c) {
    const TerminalAbilities abilities =
        terminal_abilities_for({c.term, c.colorterm, c.sty, c.tmux}, c.description);
    const std::string what = std::string("TERM=") + shown(c.term) +
                             " COLORTERM=" + shown(c.colorterm) + " STY=" + shown(c.sty) +
                             " TMUX=" + shown(c.tmux) +
                             (c.description.described ? " described" : " undescribed");
    EXPECT_EQ(abilities.colours, c.colours) << what;
    EXPECT_EQ(abilities.erase_fills_background, c.erase_fills_background) << what;
}

using enum ColourMode;

TEST(TerminalAbilities, TheDescriptionDecidesOutsideMultiplexers) {
    const Case cases[] = {
        {"xterm", nullptr, nullptr, nullptr, XTERM, sixteen, ERASES},
        {"xterm-256color", nullptr, nullptr, nullptr, XTERM_256, palette_256, ERASES},
        {"xterm-direct", nullptr, nullptr, nullptr, XTERM_DIRECT, true_colour, ERASES},
        // 88 colours are not the 256 palette: its indices would show other colours.
        {"rxvt-unicode", nullptr, nullptr, nullptr, RXVT_UNICODE, sixteen, ERASES},
        {"xterm", "truecolor", nullptr, nullptr, XTERM, true_colour, ERASES},
        {"xterm-256color", "24bit", nullptr, nullptr, XTERM_256, true_colour, ERASES},
        {"xterm-256color", "yes", nullptr, nullptr, XTERM_256, palette_256, ERASES},
        // The name no longer decides where an entry exists.
        {"vendor-256color", nullptr, nullptr, nullptr, XTERM, sixteen, ERASES},
        {"st-like", nullptr, nullptr, nullptr, XTERM_256, palette_256, ERASES},
        // An entry without bce erases in its default background: the cells are painted.
        {"ansi-nobce", nullptr, nullptr, nullptr, TMUX_256, palette_256, PAINTS},
        // The Linux console's own palette is the PC's; it only approximates 24-bit.
        {"linux", "truecolor", nullptr, nullptr, LINUX, sixteen_by_intensity, ERASES},
        {"linux-16color", "truecolor", nullptr, nullptr, LINUX, sixteen_by_intensity, ERASES},
    };
    for (const Case& c : cases) expect_abilities(c);
}

TEST(TerminalAbilities, TmuxIsTakenAtItsWord) {
    const Case cases[] = {
        {"tmux-256color", nullptr, nullptr, TMUX, TMUX_256, palette_256, PAINTS},
        {"tmux-256color", "truecolor", nullptr, TMUX, TMUX_256, true_colour, PAINTS},
        // tmux uses screen's entries too; TMUX tells it apart from GNU screen.
        {"screen", "truecolor", nullptr, TMUX, SCREEN, true_colour, PAINTS},
        {"xterm-256color", "truecolor", nullptr, TMUX, XTERM_256, true_colour, ERASES},
    };
    for (const Case& c : cases) expect_abilities(c);
}

TEST(TerminalAbilities, GnuScreenGetsNo24BitColourAndIsPainted) {
    const Case cases[] = {
        // Screen before 5.0 drops 24-bit colours: the banner would have none at all.
        {"screen", "truecolor", STY, nullptr, SCREEN, sixteen, PAINTS},
        {"screen.xterm-256color", "truecolor", STY, nullptr, SCREEN_256, palette_256, PAINTS},
        {"screen-256color", "24bit", STY, nullptr, SCREEN_256, palette_256, PAINTS},
        // Its bce on, and TERM saying so.
        {"screen-bce", nullptr, STY, nullptr, SCREEN_BCE, sixteen, ERASES},
        // TERM set by hand inside screen names the terminal outside, not screen.
        {"xterm-256color", "truecolor", STY, nullptr, XTERM_256, palette_256, PAINTS},
        {"xterm-direct", nullptr, STY, nullptr, XTERM_DIRECT, palette_256, PAINTS},
        // One of screen's own entries that says it shows direct colour is believed.
        {"screen.direct", "truecolor", STY, nullptr, SCREEN_DIRECT, true_colour, ERASES},
        // Without STY (dropped by su or sudo) a screen entry outside tmux still tells.
        {"screen.xterm-256color", "truecolor", nullptr, nullptr, SCREEN_256, palette_256, PAINTS},
        {"screen", "truecolor", "", "", SCREEN, sixteen, PAINTS},
        // Screen inside tmux, or tmux inside screen: STY says screen is on the way.
        {"screen", "truecolor", STY, TMUX, SCREEN, sixteen, PAINTS},
        {"tmux-256color", "truecolor", STY, TMUX, TMUX_256, palette_256, PAINTS},
        // Not screen: a name that merely begins alike.
        {"screenless", "truecolor", nullptr, nullptr, XTERM, true_colour, ERASES},
    };
    for (const Case& c : cases) expect_abilities(c);
}

TEST(TerminalAbilities, WithoutADescriptionTheNameAndColortermDecide) {
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, UNDESCRIBED, sixteen, ERASES},
        {"", "truecolor", nullptr, nullptr, UNDESCRIBED, true_colour, ERASES},
        {"xterm-kitty", nullptr, nullptr, nullptr, UNDESCRIBED, sixteen, ERASES},
        {"foot-256color", nullptr, nullptr, nullptr, UNDESCRIBED, palette_256, ERASES},
        {"256color", nullptr, nullptr, nullptr, UNDESCRIBED, sixteen, ERASES},
        {"xterm-256color-italic", nullptr, nullptr, nullptr, UNDESCRIBED, sixteen, ERASES},
        {nullptr, "24bit", nullptr, nullptr, UNDESCRIBED, true_colour, ERASES},
        {"foot-256color", "yes", nullptr, nullptr, UNDESCRIBED, palette_256, ERASES},
        {"unknown", "TrueColor", nullptr, nullptr, UNDESCRIBED, sixteen, ERASES},
        // A system without the dumb entry: TERM=dumb is then as unknown as any.
        {"dumb", "truecolor", nullptr, nullptr, UNDESCRIBED, true_colour, ERASES},
        // Screen without its entries installed.
        {"screen-256color", "truecolor", nullptr, nullptr, UNDESCRIBED, palette_256, PAINTS},
        {"unknown", "truecolor", STY, nullptr, UNDESCRIBED, sixteen, PAINTS},
    };
    for (const Case& c : cases) expect_abilities(c);
}

TEST(TerminalAbilities, OnlyNamesOfTerminalsAreLookedUp) {
    EXPECT_FALSE(names_a_terminal(nullptr));
    EXPECT_FALSE(names_a_terminal(""));
    EXPECT_TRUE(names_a_terminal("dumb"));
    EXPECT_TRUE(names_a_terminal("xterm"));
}

// What the entry's strings decide: whether the cursor can be placed, whether the colours
// are SGR's (and may be set several in one sequence), whether there are any.
TEST(TerminalAbilities, TheEntrysStringsDecideHowItIsDrawn) {
    TerminalDescription dumb{true, false, -1, false, true, {}};
    keep_string(dumb, TerminalString::carriage_return, "\r");
    TerminalDescription vt52{true, false, -1, false, false, {}};
    keep_string(vt52, TerminalString::cursor_address, "\x1bY%p1%' '%+%c%p2%' '%+%c");
    keep_string(vt52, TerminalString::clear_screen, "\x1bH\x1bJ");
    TerminalDescription two_colours = XTERM;
    two_colours.colours = 2;
    // Colours of its own: no SGR.
    TerminalDescription other_colours = XTERM;
    keep_string(other_colours, TerminalString::set_foreground, "\x1b[3%p1%d;1m");
    // rxvt-unicode-256color's: SGR's 256-palette form for every colour.
    TerminalDescription palette_form = XTERM_256;
    keep_string(palette_form, TerminalString::set_foreground, "\x1b[38;5;%p1%dm");
    keep_string(palette_form, TerminalString::set_background, "\x1b[48;5;%p1%dm");
    TerminalDescription no_clear{true, true, -1, false, true, {}};
    keep_string(no_clear, TerminalString::cursor_address, "\x1b=%p1%c%p2%c");
    struct Expected {
        const char* what;
        TerminalDescription description;
        bool addresses_cursor, sgr_colours, monochrome, erase_fills_background;
    };
    const Expected cases[] = {
        {"no entry", UNDESCRIBED, true, true, false, true},
        {"xterm", XTERM, true, true, false, true},
        {"dumb: no cup", dumb, false, false, true, false},
        {"vt52: no colours, its own clear", vt52, true, false, true, true},
        {"colors#2", two_colours, true, false, true, true},
        {"colours by strings of its own", other_colours, true, false, false, true},
        {"SGR's 256-palette form", palette_form, true, true, false, true},
        {"no clear: blanked cell by cell", no_clear, true, false, true, false},
    };
    for (const Expected& c : cases) {
        const TerminalAbilities abilities =
            terminal_abilities_for({"t", nullptr, nullptr, nullptr}, c.description);
        EXPECT_EQ(abilities.addresses_cursor, c.addresses_cursor) << c.what;
        EXPECT_EQ(abilities.from_entry, c.description.described) << c.what;
        EXPECT_EQ(abilities.sgr_colours, c.sgr_colours) << c.what;
        EXPECT_EQ(abilities.monochrome, c.monochrome) << c.what;
        EXPECT_EQ(abilities.erase_fills_background, c.erase_fills_background) << c.what;
    }
}

}  // namespace
