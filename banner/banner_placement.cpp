#include "banner/banner_placement.h"

#include <cmath>

namespace {

// INT(value * span) + 1 with the product formed in double precision, where it is exact:
// rounding it to float first would move a few rows and columns.
int scaled_draw(RandomSource& source, int span) {
    const double product = static_cast<double>(next_random(source)) * span;
    return static_cast<int>(std::floor(product)) + 1;
}

}  // namespace

BannerPlacement draw_placement(RandomSource& source) {
    BannerPlacement placement;
    placement.anchor_row = scaled_draw(source, ROW_SPAN);
    placement.anchor_column = scaled_draw(source, COLUMN_SPAN);
    placement.base_colour = scaled_draw(source, COLOUR_SPAN);
    return placement;
}
