/*
 * Draws the banner's three lines through the text screen's shared cursor and current colours, so
 * each write depends on the calls before it. A base colour of 13 gives 13, 14 and 15 for name,
 * slogan and number.
 */
#include "banner/banner_block.h"

#include "services/text_screen.h"

void draw_banner(const BannerPlacement& placement) {
    const int row = placement.anchor_row;
    const int column = placement.anchor_column;
    const int name_colour = placement.base_colour;
    const int slogan_colour = placement.base_colour + 1;
    const int number_colour = placement.base_colour + 2;

    set_colours(name_colour, BACKGROUND);
    set_cursor(row, column);
    write_line(BOARD_NAME);

    set_colours(slogan_colour, BACKGROUND);
    // The line end above left the cursor at column 1, so the anchor column must be set again.
    set_cursor(row + 1, column);
    write_text(SLOGAN_FIRST_PART);
    set_colours(RANK_MARK_COLOUR, BACKGROUND);
    write_text(RANK_MARK);
    set_colours(slogan_colour, BACKGROUND);
    write_line(SLOGAN_LAST_PART);

    // The third line places the cursor before it sets the colour.
    set_cursor(row + 2, column);
    set_colours(BRACKET_COLOUR, BACKGROUND);
    write_text(OPENING_BRACKET);
    set_colours(number_colour, BACKGROUND);
    write_text(AREA_CODE);
    set_colours(BRACKET_COLOUR, BACKGROUND);
    write_text(CLOSING_BRACKET);
    set_colours(number_colour, BACKGROUND);
    write_line(LOCAL_NUMBER);
}
