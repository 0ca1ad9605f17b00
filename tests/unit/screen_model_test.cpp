/*
 * Exercises the in-memory text screen through its public functions: colours, cursor limits,
 * wrapping, scrolling and control codes. Most tests build an 80 by 25 model, place the cursor,
 * write text and then read back cells and cursor fields. Rows and columns count from 1, and rows 1
 * to 24 form the scrolling window while row 25 stays put. A column one past the width means that a
 * line end is pending, a state several tests set up on purpose.
 */
#include "services/screen_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Codes are narrowed to char one by one, so the result is exactly `model.width` long and
// comparable with a string of that many spaces.
std::string row_text(const ScreenModel& model, int row) {
    std::string text;
    for (int column = 1; column <= model.width; ++column)
        text.push_back(static_cast<char>(cell_at(model, row, column).code));
    return text;
}

// Marks every row with its own letter so that scrolling shows where each row went.
ScreenModel lettered_model() {
    ScreenModel model = make_screen_model(80, 25);
    for (int row = 1; row <= 25; ++row) {
        // The cursor is placed before each letter, row 25 included, so no write depends on a line
        // end and nothing scrolls while the model is being filled.
        model_set_cursor(model, row, 1);
        model_write_text(model, std::string(1, static_cast<char>('A' + row - 1)));
    }
    return model;
}

}  // namespace

TEST(ScreenModel, ClearBlanksEveryCellInTheCurrentColoursAndHomesTheCursor) {
    ScreenModel model = lettered_model();
    model_set_colours(model, 12, 0);
    model_clear(model);
    for (const Cell& cell : model_cells(model)) EXPECT_EQ(cell, (Cell{32, 12}));
    EXPECT_EQ(model.cursor_row, 1);
    EXPECT_EQ(model.cursor_column, 1);
    EXPECT_EQ(model.visible_row, 1);
    EXPECT_EQ(model.visible_column, 1);
}

TEST(ScreenModel, ColourRangesAndAttributes) {
    struct Case {
        int foreground, background;
        bool legal;
        int attribute;
    };
    // A foreground of 16 or more sets the blink bit and only the low three bits of the background
    // count. So {16, 1} gives 0x80 + 0x10 + 0 = 0x90, and {3, 12} gives (12 & 7) * 16 + 3 = 0x43.
    const Case cases[] = {
        {7, 0, true, 0x07},  {15, 0, true, 0x0F}, {31, 15, true, 0xFF}, {16, 1, true, 0x90},
        {3, 12, true, 0x43}, {0, 8, true, 0x00},  {32, 0, false, 0},    {7, 16, false, 0},
        {-1, 0, false, 0},   {7, -1, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colours_are_legal(c.foreground, c.background), c.legal)
            << c.foreground << "," << c.background;
        if (c.legal) {
            EXPECT_EQ(attribute_for(c.foreground, c.background), c.attribute);
        }
    }
}

TEST(ScreenModel, CursorRangesIncludeTheLastRowOutsideTheWindow) {
    const ScreenModel model = make_screen_model(80, 25);
    EXPECT_TRUE(cursor_is_legal(model, 25, 1));
    EXPECT_TRUE(cursor_is_legal(model, 24, 80));
    EXPECT_FALSE(cursor_is_legal(model, 26, 1));
    EXPECT_FALSE(cursor_is_legal(model, 0, 1));
    EXPECT_FALSE(cursor_is_legal(model, 1, 81));
    EXPECT_FALSE(cursor_is_legal(model, 1, 0));
    EXPECT_FALSE(cursor_is_legal(model, -3, 5));
    const ScreenModel narrow = make_screen_model(40, 25);
    // The column limit comes from the model's own width, so column 44 is refused here although an
    // 80-column model would take it.
    EXPECT_FALSE(cursor_is_legal(narrow, 20, 44));
    EXPECT_TRUE(cursor_is_legal(narrow, 20, 40));
}

TEST(ScreenModel, TextThatDoesNotFitStartsOnTheNextRow) {
    ScreenModel model = make_screen_model(80, 25);
    model_set_colours(model, 8, 0);
    model_set_cursor(model, 3, 75);
    // Seventeen characters do not fit in the six cells from column 75 to 80, so the whole text
    // moves down unsplit and row 3 stays blank.
    model_write_text(model, "Lamplight Commons");
    EXPECT_EQ(row_text(model, 3), std::string(80, ' '));
    EXPECT_EQ(row_text(model, 4).substr(0, 18), "Lamplight Commons ");
    EXPECT_EQ(cell_at(model, 4, 1), (Cell{'L', 8}));
    EXPECT_EQ(model.cursor_row, 4);
    EXPECT_EQ(model.cursor_column, 18);
    // The visible cursor follows the line end of the fit rule, not the written text.
    EXPECT_EQ(model.visible_row, 4);
    EXPECT_EQ(model.visible_column, 1);
}

TEST(ScreenModel, TextEndingInTheLastColumnLeavesALineEndPending) {
    ScreenModel model = make_screen_model(80, 25);
    model_set_cursor(model, 5, 71);
    model_write_text(model, "0123456789");
    EXPECT_EQ(model.cursor_row, 5);
    // 71 + 10 = 81: the row does not change until something follows. The line end below then moves
    // down one row, not two.
    EXPECT_EQ(model.cursor_column, 81);
    model_line_end(model);
    EXPECT_EQ(model.cursor_row, 6);
    EXPECT_EQ(model.cursor_column, 1);

    // A character after the pending column goes to the next row first.
    model_set_cursor(model, 7, 80);
    model_write_text(model, "x");
    model_write_text(model, "y");
    EXPECT_EQ(cell_at(model, 7, 80).code, 'x');
    EXPECT_EQ(cell_at(model, 8, 1).code, 'y');
}

TEST(ScreenModel, LineEndsScrollOnlyTheTextWindow) {
    for (int start_row : {24, 25}) {
        ScreenModel model = lettered_model();
        model_set_colours(model, 3, 1);
        model_set_cursor(model, start_row, 10);
        model_line_end(model);
        // The letters A to X fill the window. One scroll drops A, brings B to row 1 and X to row
        // 23, and leaves Y on row 25, whether the line end came from row 24 or 25.
        EXPECT_EQ(row_text(model, 1)[0], 'B') << start_row;
        EXPECT_EQ(row_text(model, 23)[0], 'X') << start_row;
        EXPECT_EQ(row_text(model, 24), std::string(80, ' ')) << start_row;
        // The freed row takes the colours in force, background 1 and foreground 3, hence 0x13.
        EXPECT_EQ(cell_at(model, 24, 1).attribute, 0x13) << start_row;
        EXPECT_EQ(row_text(model, 25)[0], 'Y') << start_row;
        EXPECT_EQ(model.cursor_row, 24);
        EXPECT_EQ(model.cursor_column, 1);
        EXPECT_EQ(model.visible_row, 24);
    }
}

TEST(ScreenModel, ControlCodesActInsteadOfShowing) {
    ScreenModel model = make_screen_model(80, 25);
    model_set_cursor(model, 2, 3);
    model_write_text(model, "a\tb");
    EXPECT_EQ(cell_at(model, 2, 3).code, 'a');
    // The tab starts at column 4, just after the a, and moves on to the stop at column 9.
    EXPECT_EQ(cell_at(model, 2, 9).code, 'b');
    model_write_text(model,
                     "\r"
                     "c\x07");  // 13 alone is a whole line end
    EXPECT_EQ(cell_at(model, 3, 1).code, 'c');
    EXPECT_EQ(model.bell_count, 1u);
    // The d is a literal of its own because a hex escape takes in as many hex digits as follow, so
    // "\x1Dd" would be read as a single escape.
    model_write_text(model,
                     "\x1E\x1E\x1E\x1E\x1D\x1D"
                     "d");  // up past the top, then left
    EXPECT_EQ(cell_at(model, 1, 1).code, 'd');
    model_write_text(model, std::string("\x01\xDB", 2));  // shown as glyphs
    EXPECT_EQ(cell_at(model, 1, 2).code, 0x01);
    EXPECT_EQ(cell_at(model, 1, 3).code, 0xDB);
    model_write_text(model, "\x0B");
    EXPECT_EQ(model.cursor_row, 1);
    EXPECT_EQ(model.cursor_column, 1);
    model_write_text(model, "\x0C");
    EXPECT_EQ(cell_at(model, 1, 2).code, ' ');
}

TEST(ScreenModel, EmptyTextWritesAndMovesNothing) {
    ScreenModel model = make_screen_model(80, 25);
    model_set_cursor(model, 4, 80);
    // Leaves the cursor in the pending column 81, where an empty write that carried out the line
    // end would show up as a changed row.
    model_write_text(model, "z");
    const ScreenModel before = model;
    model_write_text(model, "");
    EXPECT_EQ(model.cursor_column, before.cursor_column);
    EXPECT_EQ(model.cursor_row, before.cursor_row);
    EXPECT_TRUE(model.cells == before.cells);
}
