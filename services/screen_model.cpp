/*
 * Turns written text into changes of the cell grid, one byte at a time: glyphs fill cells in runs,
 * while ten control codes move the cursor, end a line, clear or count a bell. Filling the last
 * column leaves the cursor at width + 1, and the line end is carried out only when something more
 * is written, so a full row does not scroll by itself. Glyphs and cursor keys move the logical
 * cursor alone; the visible one catches up at a line end, a clear or an explicit placement.
 * Callers check colours and positions first, as the operations index the cells unchecked.
 */
#include "services/screen_model.h"

#include <algorithm>

namespace {

constexpr std::uint8_t BELL = 7;
constexpr std::uint8_t TAB = 9;
constexpr std::uint8_t LINE_FEED = 10;
constexpr std::uint8_t HOME = 11;
constexpr std::uint8_t FORM_FEED = 12;
constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t CURSOR_RIGHT = 28;
constexpr std::uint8_t CURSOR_LEFT = 29;
constexpr std::uint8_t CURSOR_UP = 30;
constexpr std::uint8_t CURSOR_DOWN = 31;
constexpr int TAB_STOP = 8;

// Moves rows 2 to the window's end up by one and blanks the freed row in the current attribute;
// the row below the window is untouched. The forward move suits the overlap because the
// destination starts before the source.
void scroll_text_window(ScreenModel& model) {
    const int window_rows = text_window_rows(model);
    auto first = model.cells.begin();
    auto window_end = first + static_cast<std::ptrdiff_t>(window_rows * model.width);
    std::move(first + model.width, window_end, first);
    std::fill(window_end - model.width, window_end, Cell{BLANK_CODE, model.attribute});
}

void put_glyph(ScreenModel& model, std::uint8_t code) {
    if (model.cursor_column == model.width + 1) model_line_end(model);
    cell_at(model, model.cursor_row, model.cursor_column) = Cell{code, model.attribute};
    ++model.cursor_column;
}

void next_tab_stop(ScreenModel& model) {
    if (model.cursor_column == model.width + 1) model_line_end(model);
    // Stops lie at columns 1, 9, 17 and so on: column 8 gives 9, column 9 gives 17. At width 80,
    // columns 73 to 80 give 81, the pending column. The cells passed over keep their contents.
    const int next = ((model.cursor_column - 1) / TAB_STOP + 1) * TAB_STOP + 1;
    model.cursor_column = std::min(next, model.width + 1);
}

// Cursor keys move inside the text window and never scroll; a pending column counts as
// the last column.
void move_cursor(ScreenModel& model, int row_step, int column_step) {
    // From pending column 81 at width 80, a step left lands on 79, not 80.
    const int column = std::min(model.cursor_column, model.width);
    model.cursor_column = std::clamp(column + column_step, 1, model.width);
    model.cursor_row = std::clamp(model.cursor_row + row_step, 1, text_window_rows(model));
}

// The codes 0 to 31 that act rather than show, one bit each.
constexpr std::uint32_t CONTROL_CODES = 1u << BELL | 1u << TAB | 1u << LINE_FEED | 1u << HOME |
                                        1u << FORM_FEED | 1u << CARRIAGE_RETURN |
                                        1u << CURSOR_RIGHT | 1u << CURSOR_LEFT | 1u << CURSOR_UP |
                                        1u << CURSOR_DOWN;

bool is_control(std::uint8_t code) {
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    return code < 32 && (CONTROL_CODES >> code & 1u) != 0;
}

// Stores the glyphs from `next` on that fit on the cursor's row, up to the first control;
// returns where it stopped. Works on locals: a store through the byte-sized cells could
// alias the model's fields and would make the compiler reload them for every character.
const char* put_glyph_run(ScreenModel& model, const char* next, const char* end) {
    // Must come before the row pointer is taken, since a line end changes the cursor's row. It
    // also leaves room for at least one glyph, so the caller's loop always advances.
    if (model.cursor_column == model.width + 1) model_line_end(model);
    const int width = model.width;
    int column = model.cursor_column;
    const Cell blank_with_attribute{BLANK_CODE, model.attribute};
    Cell* row = &cell_at(model, model.cursor_row, 1);
    while (next != end && column <= width) {
        const auto code = static_cast<std::uint8_t>(*next);
        if (is_control(code)) break;
        Cell cell = blank_with_attribute;
        cell.code = code;
        row[column - 1] = cell;
        ++column;
        ++next;
    }
    model.cursor_column = column;
    return next;
}

void write_character(ScreenModel& model, std::uint8_t code) {
    switch (code) {
        case BELL:
            ++model.bell_count;
            return;
        case TAB:
            next_tab_stop(model);
            return;
        case LINE_FEED:
        case CARRIAGE_RETURN:
            model_line_end(model);
            return;
        case HOME:
            model.cursor_row = 1;
            model.cursor_column = 1;
            return;
        case FORM_FEED:
            model_clear(model);
            return;
        case CURSOR_RIGHT:
            move_cursor(model, 0, 1);
            return;
        case CURSOR_LEFT:
            move_cursor(model, 0, -1);
            return;
        case CURSOR_UP:
            move_cursor(model, -1, 0);
            return;
        case CURSOR_DOWN:
            move_cursor(model, 1, 0);
            return;
        default:
            put_glyph(model, code);
    }
}

}  // namespace

bool colours_are_legal(int foreground, int background) {
    return foreground >= 0 && foreground <= MAX_FOREGROUND && background >= 0 &&
           background <= MAX_BACKGROUND;
}

// The pending column, width + 1, is refused here; only writing leads to it.
bool cursor_is_legal(const ScreenModel& model, int row, int column) {
    // Rows of the text window, or exactly the last row, which lies outside it.
    return row >= 1 && row <= model.rows && column >= 1 && column <= model.width;
}

// Foregrounds 16 to 31 are 0 to 15 with the blink bit, and backgrounds 8 to 15 fold onto 0 to 7:
// foreground 20 on background 9 gives 16 + 4 + 128 = 0x94.
std::uint8_t attribute_for(int foreground, int background) {
    const int blink = foreground >= 16 ? 0x80 : 0;
    return static_cast<std::uint8_t>((background % 8) * 16 + (foreground % 16) + blink);
}

void model_clear(ScreenModel& model) {
    const std::span<Cell> cells = model_cells(model);
    std::fill(cells.begin(), cells.end(), Cell{BLANK_CODE, model.attribute});
    model.cursor_row = model.visible_row = 1;
    model.cursor_column = model.visible_column = 1;
    ++model.clear_count;
    // Kept apart because the current attribute may change again before the clear is shown.
    model.clear_attribute = model.attribute;
}

void model_set_colours(ScreenModel& model, int foreground, int background) {
    model.attribute = attribute_for(foreground, background);
}

void model_set_cursor(ScreenModel& model, int row, int column) {
    model.cursor_row = model.visible_row = row;
    model.cursor_column = model.visible_column = column;
}

void model_write_text(ScreenModel& model, std::string_view text) {
    if (text.empty()) return;
    // The whole length counts, control codes included. At width 80 and column 75, six bytes stay
    // on the line and seven start on the next.
    if (text_starts_on_next_line(model.width, model.cursor_column, text.size()))
        model_line_end(model);
    const char* next = text.data();
    const char* const end = next + text.size();
    while (next != end) {
        const auto code = static_cast<std::uint8_t>(*next);
        if (is_control(code)) {
            write_character(model, code);
            ++next;
        } else {
            next = put_glyph_run(model, next, end);
        }
    }
}

void model_line_end(ScreenModel& model) {
    model.cursor_column = 1;
    if (model.cursor_row < text_window_rows(model)) {
        ++model.cursor_row;
    } else {
        // The last row of the window and the row below it both scroll the window.
        scroll_text_window(model);
        // From the last row, 25 of 25, the cursor thus moves up to row 24.
        model.cursor_row = text_window_rows(model);
    }
    model.visible_row = model.cursor_row;
    model.visible_column = model.cursor_column;
}
