// The banner as the tests and benchmarks expect it: three lines of eight segments, each
// with its text and its colour, the colour either fixed or counted from the placement's
// base colour. Written out here on its own, not taken from banner/, so that a wrong
// segment there cannot pass the tests that hold it to this.
// tests/e2e/lib/screen.py holds the same table for the Python tests.
#pragma once

#include <array>
#include <string>
#include <string_view>

struct LayoutSegment {
    int line;  // 0 to 2: rows R to R + 2
    std::string_view text;
    bool from_base;  // the colour is the base colour C plus `colour`, else `colour` itself
    int colour;
};

// Each line starts at column K; a segment starts right after the one before it.
inline constexpr std::array<LayoutSegment, 8> BANNER_LAYOUT = {{
    {0, "Lamplight Commons", true, 0},
    {1, "Norvale's ", true, 1},
    {1, "#1", false, 15},
    {1, " Christian BBS", true, 1},
    {2, "(", false, 8},
    {2, "555", true, 2},
    {2, ")", false, 8},
    {2, "555-0187", true, 2},
}};

inline constexpr int LAYOUT_BACKGROUND = 0;

// One segment placed: where it starts and its colour, for a banner at (row, column) in
// base colour `base`.
struct PlacedSegment {
    int row, column;
    std::string_view text;
    int colour;
    bool starts_line, ends_line;
};

inline std::array<PlacedSegment, BANNER_LAYOUT.size()> placed_banner(int row, int column,
                                                                     int base) {
    std::array<PlacedSegment, BANNER_LAYOUT.size()> placed{};
    int at = column;
    for (std::size_t i = 0; i < BANNER_LAYOUT.size(); ++i) {
        const LayoutSegment& segment = BANNER_LAYOUT[i];
        const bool starts_line = i == 0 || BANNER_LAYOUT[i - 1].line != segment.line;
        const bool ends_line =
            i + 1 == BANNER_LAYOUT.size() || BANNER_LAYOUT[i + 1].line != segment.line;
        if (starts_line) at = column;
        placed[i] = {row + segment.line, at,
                     segment.text,       segment.from_base ? base + segment.colour : segment.colour,
                     starts_line,        ends_line};
        at += static_cast<int>(segment.text.size());
    }
    return placed;
}

// What one redraw writes when the output is not a terminal: the three lines, each ended
// by a carriage return and a line feed.
inline std::string redirected_banner() {
    std::string text;
    for (std::size_t i = 0; i < BANNER_LAYOUT.size(); ++i) {
        text += BANNER_LAYOUT[i].text;
        if (i + 1 == BANNER_LAYOUT.size() || BANNER_LAYOUT[i + 1].line != BANNER_LAYOUT[i].line)
            text += "\r\n";
    }
    return text;
}
