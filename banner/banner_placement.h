// Where the banner stands and in which colours: drawn at random for each placement.
#pragma once

#include "banner/random_source.h"

inline constexpr int ROW_SPAN = 20;
inline constexpr int COLUMN_SPAN = 50;
inline constexpr int COLOUR_SPAN = 13;

struct BannerPlacement {
    int anchor_row = 1;     // 1 to 20
    int anchor_column = 1;  // 1 to 50
    int base_colour = 1;    // 1 to 13

    friend bool operator==(const BannerPlacement&, const BannerPlacement&) = default;
};

// Three draws, always row, column, colour, each scaled exactly.
BannerPlacement draw_placement(RandomSource& source);
