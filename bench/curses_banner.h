// ncurses doing the banner's work, as the yardstick the benchmarks measure ours against:
// a curses screen on a stream of our choosing, colour pairs for the PC colours on black,
// and the banner's segments (tests/banner_layout.h) drawn with the same calls as a redraw.
#pragma once

#include <ncursesw/curses.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "banner/banner_placement.h"
#include "banner_layout.h"

// The 256-palette colours nearest to the PC colours, as our presentation sends them.
inline constexpr std::array<short, 16> NEAREST_256 = {16,  19, 34, 37, 124, 127, 130, 248,
                                                      240, 63, 83, 87, 203, 207, 227, 231};
// The PC colours as 0xRRGGBB, for a direct-colour terminal.
inline constexpr std::array<int, 16> PC_RGB = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
// The PC numbers blue 1 and red 4 against curses' ANSI order.
inline constexpr std::array<short, 8> CURSES_OF_PC = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                      COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                      COLOR_YELLOW, COLOR_WHITE};

struct CursesColour {
    attr_t attributes = A_NORMAL;
    short pair = 0;
};

struct CursesScreen {
    SCREEN* screen = nullptr;
    FILE* input = nullptr;
    std::array<CursesColour, 16> colours{};  // foreground PC colour on black
};

// The curses colour number for a PC colour on a terminal with `colours` colours; on
// eight colours the bright half comes as the bold attribute instead.
inline int curses_colour_number(int pc_colour, int colours) {
    if (colours >= 0x1000000) return PC_RGB[pc_colour];
    if (colours >= 256) return NEAREST_256[pc_colour];
    if (colours >= 16) return CURSES_OF_PC[pc_colour % 8] + (pc_colour >= 8 ? 8 : 0);
    return CURSES_OF_PC[pc_colour % 8];
}

// A curses screen of the terminal type `term`, sized columns x lines, writing to `output`.
// Null screen when the terminal type has no terminfo entry. The cursor is hidden and
// left wherever drawing leaves it, as our presentation does with its hidden cursor.
inline CursesScreen open_curses_screen(const char* term, FILE* output, int columns, int lines) {
    CursesScreen curses;
    // Output is a file, not a terminal: curses takes the size from these.
    setenv("COLUMNS", std::to_string(columns).c_str(), 1);
    setenv("LINES", std::to_string(lines).c_str(), 1);
    curses.input = std::fopen("/dev/null", "r");
    curses.screen = newterm(term, output, curses.input);
    if (curses.screen == nullptr) {
        std::fclose(curses.input);
        curses.input = nullptr;
        return curses;
    }
    set_term(curses.screen);
    start_color();
    curs_set(0);
    leaveok(stdscr, TRUE);
    // Blanks are light grey on black, as on the PC; told so, curses clears the screen
    // on black with one colour change and an erase, its cheapest way.
    const int black = curses_colour_number(0, COLORS);
    assume_default_colors(curses_colour_number(7, COLORS), black);
    for (int colour = 0; colour < 16; ++colour) {
        if (COLORS < 16 && colour >= 8) {
            // Eight colours: a bright colour is its dark half's pair in bold, the way
            // curses programs show it on such a terminal.
            curses.colours[colour] = {A_BOLD, curses.colours[colour % 8].pair};
            continue;
        }
        const int pair = colour + 1;
        init_extended_pair(pair, curses_colour_number(colour, COLORS), black);
        curses.colours[colour] = {A_NORMAL, static_cast<short>(pair)};
    }
    return curses;
}

inline void close_curses_screen(CursesScreen& curses) {
    if (curses.screen == nullptr) return;
    endwin();
    delscreen(curses.screen);
    std::fclose(curses.input);
    curses = CursesScreen{};
}

enum class CursesLineEnd { move, newline };

struct CursesBanner {
    WINDOW* window = nullptr;
    const CursesScreen* curses = nullptr;
    CursesLineEnd line_end = CursesLineEnd::move;
};

inline void curses_set_colours(const CursesBanner& banner, int foreground) {
    const CursesColour colour = banner.curses->colours[foreground];
    wattr_set(banner.window, colour.attributes, colour.pair, nullptr);
}

inline void curses_set_cursor(const CursesBanner& banner, int row, int column) {
    wmove(banner.window, row - 1, column - 1);
}

inline void curses_write_text(const CursesBanner& banner, std::string_view text) {
    waddnstr(banner.window, text.data(), static_cast<int>(text.size()));
}

// The model's line end only moves the cursor; curses' own newline also clears the rest
// of the line, which is more work than ours.
inline void curses_write_line(const CursesBanner& banner, std::string_view text) {
    curses_write_text(banner, text);
    if (banner.line_end == CursesLineEnd::newline) {
        waddch(banner.window, '\n');
    } else {
        wmove(banner.window, getcury(banner.window) + 1, 0);
    }
}

// The banner's segments for a placement, worked out once: a redraw only draws them.
using PlacedBanner = std::array<PlacedSegment, BANNER_LAYOUT.size()>;
inline PlacedBanner curses_placed_banner(const BannerPlacement& placement) {
    return placed_banner(placement.anchor_row, placement.anchor_column, placement.base_colour);
}

// A redraw's operations, without a refresh: for each segment the cursor where a line
// starts, the colours, the text, and a line end where a line ends.
inline void curses_draw_banner(const CursesBanner& banner, const PlacedBanner& segments) {
    for (const PlacedSegment& segment : segments) {
        if (segment.starts_line) curses_set_cursor(banner, segment.row, segment.column);
        curses_set_colours(banner, segment.colour);
        if (segment.ends_line)
            curses_write_line(banner, segment.text);
        else
            curses_write_text(banner, segment.text);
    }
}
