// The PC colour text screen as plain data: cells of a character code and an attribute
// byte, the current attribute, a logical cursor with its pending column, and a text
// window that scrolls above a last row that never does. Nothing here touches a device.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::uint8_t BLANK_CODE = 32;
inline constexpr std::uint8_t START_ATTRIBUTE = 0x07;
inline constexpr int MAX_FOREGROUND = 31;
inline constexpr int MAX_BACKGROUND = 15;
// The largest screen: 80 columns (or 40) and 25, 43 or 50 rows.
inline constexpr int MAX_MODEL_WIDTH = 80;
inline constexpr int MAX_MODEL_ROWS = 50;
inline constexpr std::size_t MAX_MODEL_CELLS = MAX_MODEL_WIDTH * MAX_MODEL_ROWS;

struct Cell {
    std::uint8_t code = BLANK_CODE;
    std::uint8_t attribute = START_ATTRIBUTE;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// Room for the largest screen; a smaller one uses the first rows * width cells and leaves
// the rest as they are made.
using CellStore = std::array<Cell, MAX_MODEL_CELLS>;

struct ScreenModel {
    int width = 80;
    int rows = 25;
    CellStore cells{};  // row-major, rows * width of them in use
    std::uint8_t attribute = START_ATTRIBUTE;
    int cursor_row = 1;
    int cursor_column = 1;  // width + 1 while a line end is pending
    int visible_row = 1;    // where the hidden visible cursor stands
    int visible_column = 1;
    // Counts clears, so that whoever shows the model can tell a clear from cell changes.
    std::uint32_t clear_count = 0;
    std::uint8_t clear_attribute = START_ATTRIBUTE;
    std::uint32_t bell_count = 0;
};

// A blank model of the given size, the cursor at row 1, column 1; a size beyond the
// largest screen is cut to it. A constant expression, so that a model kept in static
// storage needs no code run before main.
constexpr ScreenModel make_screen_model(int width, int rows) {
    ScreenModel model;
    model.width = std::clamp(width, 1, MAX_MODEL_WIDTH);
    model.rows = std::clamp(rows, 2, MAX_MODEL_ROWS);  // a text window and the last row
    return model;
}

inline int text_window_rows(const ScreenModel& model) {
    return model.rows - 1;
}

inline std::size_t cell_count(const ScreenModel& model) {
    return static_cast<std::size_t>(model.width * model.rows);
}
// The cells in use.
inline std::span<Cell> model_cells(ScreenModel& model) {
    return {model.cells.data(), cell_count(model)};
}
inline std::span<const Cell> model_cells(const ScreenModel& model) {
    return {model.cells.data(), cell_count(model)};
}

// Where (row, column) lies in the cells, row-major; also in a copy of them kept elsewhere.
inline std::size_t cell_index(const ScreenModel& model, int row, int column) {
    return static_cast<std::size_t>((row - 1) * model.width + (column - 1));
}
inline Cell& cell_at(ScreenModel& model, int row, int column) {
    return model.cells[cell_index(model, row, column)];
}
inline const Cell& cell_at(const ScreenModel& model, int row, int column) {
    return model.cells[cell_index(model, row, column)];
}

// The fit rule: a text longer than the columns left on its line, from `column` to `width`,
// starts on the next line, unless it would start in column 1 anyway. The model counts with
// its cursor, redirected output with a column of its own.
inline bool text_starts_on_next_line(int width, int column, std::size_t length) {
    return column != 1 && length > static_cast<std::size_t>(width - column + 1);
}

bool colours_are_legal(int foreground, int background);
bool cursor_is_legal(const ScreenModel& model, int row, int column);
std::uint8_t attribute_for(int foreground, int background);

// The operations below take legal arguments only; the checks above come first.
void model_clear(ScreenModel& model);
void model_set_colours(ScreenModel& model, int foreground, int background);
void model_set_cursor(ScreenModel& model, int row, int column);
void model_write_text(ScreenModel& model, std::string_view text);
void model_line_end(ScreenModel& model);
