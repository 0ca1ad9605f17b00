/*
 * Draws the banner at chosen placements on a scripted console and compares the screen model, cell
 * by cell, with the layout that placed_banner works out separately. The fixture gives each test a
 * cleared screen of its own; the redirected test replaces it with a console that has no screen and
 * compares the recorded bytes instead.
 */
#include "banner/banner_block.h"

#include <gtest/gtest.h>

#include <string>

#include "banner_layout.h"
#include "scripted_console.h"
#include "services/text_screen.h"

namespace {

class BannerBlock : public ::testing::Test {
   protected:
    void SetUp() override {
        ConsoleModes modes;
        modes.screen_output = true;
        reset_scripted_console(modes);
        start_text_screen();
        clear_screen();
    }

    // Looks inside the segments alone, so it can't notice a stray cell elsewhere; the
    // written_cells count covers that.
    static void expect_segments(const BannerPlacement& placement) {
        const ScreenModel& model = current_screen();
        for (const PlacedSegment& segment :
             placed_banner(placement.anchor_row, placement.anchor_column, placement.base_colour)) {
            for (std::size_t i = 0; i < segment.text.size(); ++i) {
                const Cell cell = cell_at(model, segment.row, segment.column + static_cast<int>(i));
                EXPECT_EQ(cell.code, static_cast<std::uint8_t>(segment.text[i])) << segment.text;
                EXPECT_EQ(cell.attribute, attribute_for(segment.colour, LAYOUT_BACKGROUND))
                    << segment.text;
            }
        }
    }
};

// Written means different from a default Cell, so a cell set back to exactly that value is not
// counted.
int written_cells(const ScreenModel& model) {
    int count = 0;
    for (const Cell& cell : model.cells) count += cell != Cell{};
    return count;
}

}  // namespace

TEST_F(BannerBlock, FillsItsRowsAndColumnsAndLeavesTheCursorBelow) {
    const BannerPlacement placement{20, 50, 3};
    draw_banner(placement);
    expect_segments(placement);
    const ScreenModel& model = current_screen();
    // 56 cells in all: one more would mean something was drawn outside the segments, one fewer a
    // gap.
    EXPECT_EQ(written_cells(model), 17 + 26 + 13);
    // The widest row is 26 cells, and 50 + 26 - 1 = 75.
    EXPECT_EQ(cell_at(model, 21, 75).code, 'S');  // the block ends in column 75
    // Three rows below the anchor row, 20 + 3.
    EXPECT_EQ(model.cursor_row, 23);
    EXPECT_EQ(model.cursor_column, 1);
    EXPECT_EQ(model.visible_row, 23);
    EXPECT_EQ(model.attribute, 5);  // left at the telephone digits' colour
}

TEST_F(BannerBlock, DerivedColoursAtTheEdgesOfTheBaseColourRange) {
    struct Case {
        int base, slogan, number;
    };
    // 6: the digits are dark grey like the brackets; 7: a dark grey slogan round the
    // white mark; 13: the digits bright white like the mark.
    for (const Case& c : {Case{6, 7, 8}, Case{7, 8, 9}, Case{13, 14, 15}, Case{1, 2, 3}}) {
        // The framework runs SetUp once for the whole test, so it is repeated here to keep one
        // case's banner and cursor out of the next.
        SetUp();
        const BannerPlacement placement{1, 1, c.base};
        draw_banner(placement);
        expect_segments(placement);
        const ScreenModel& model = current_screen();
        // The slogan takes the base colour plus one and the number plus two, with no wrap at the
        // edges: base 6 gives 7 and 8, base 13 gives 14 and 15.
        EXPECT_EQ(cell_at(model, 2, 1).attribute, c.slogan) << c.base;
        EXPECT_EQ(cell_at(model, 3, 2).attribute, c.number) << c.base;
    }
}

TEST_F(BannerBlock, DrawingTheSamePlacementAgainChangesNothing) {
    const BannerPlacement placement{15, 27, 8};
    draw_banner(placement);
    // A copy, since the second drawing changes the current screen and a reference would compare it
    // with itself.
    const ScreenModel first = current_screen();
    draw_banner(placement);
    const ScreenModel& second = current_screen();
    EXPECT_TRUE(first.cells == second.cells);
    EXPECT_EQ(first.cursor_row, second.cursor_row);
    EXPECT_EQ(first.cursor_column, second.cursor_column);
    EXPECT_EQ(first.attribute, second.attribute);
}

TEST_F(BannerBlock, RedirectedOutputGetsTheTextAsLines) {
    ConsoleModes modes;  // neither a keyboard nor a screen
    ScriptedConsole& console = reset_scripted_console(modes);
    start_text_screen();
    // The placement has no effect on redirected text: no padding or cursor movement leads up to
    // row 20, column 50, and the model stays blank.
    draw_banner(BannerPlacement{20, 50, 1});
    std::string lines;
    for (const PlacedSegment& segment : placed_banner(20, 50, 1)) {
        lines += segment.text;
        if (segment.ends_line) lines += "\r\n";
    }
    EXPECT_EQ(console.output, lines);
    EXPECT_EQ(written_cells(current_screen()), 0);
}
