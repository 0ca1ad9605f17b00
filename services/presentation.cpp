// Presents the screen model on a terminal. Each frame compares the model with what the
// terminal was last sent and writes only the cells that differ, choosing the shortest
// cursor move and sending colours only when they change: a banner redraw that changes
// nothing costs nothing, and a whole placement costs well under two hundred bytes. A clear
// is one erase where the terminal erases in the background in force; where it erases in
// its own default colours the clear is written out as the cells it changed. Frames go into
// fixed storage whose size is checked against the longest frame when this is compiled.
#include "services/presentation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "services/code_page_437.h"

namespace {

// ---- Escape sequences -----------------------------------------------------------------

constexpr std::string_view CSI = "\x1b[";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view ERASE_DISPLAY = "\x1b[2J";  // leaves the cursor where it stands
constexpr std::string_view RESET_COLOURS = "\x1b[0m";
// The output flags the console keeps (OPOST with ONLCR) change line feeds only, so a
// carriage return reaches the terminal as it is; a line feed is never sent.
constexpr char CARRIAGE_RETURN = '\r';
constexpr char BELL = '\a';

// Final bytes of the control sequences used.
constexpr char CURSOR_POSITION = 'H';
constexpr char CURSOR_UP = 'A';
constexpr char CURSOR_DOWN = 'B';
constexpr char CURSOR_FORWARD = 'C';
constexpr char CURSOR_BACKWARD = 'D';
constexpr char CURSOR_COLUMN = 'G';
constexpr char CURSOR_ROW = 'd';
constexpr char SELECT_GRAPHIC_RENDITION = 'm';
constexpr std::string_view BACK_ONE_COLUMN = "\x1b[D";
constexpr std::string_view INSERT_ONE_CHARACTER = "\x1b[@";

// SGR parameters.
constexpr int SGR_RESET = 0;
constexpr int SGR_NORMAL_INTENSITY = 22;
constexpr int SGR_BLINK = 5;
constexpr int SGR_NO_BLINK = 25;
constexpr int SGR_FOREGROUND = 30;
constexpr int SGR_BRIGHT_FOREGROUND = 90;
constexpr int SGR_BACKGROUND = 40;
constexpr int SGR_EXTENDED_FOREGROUND = 38;
constexpr int SGR_EXTENDED_BACKGROUND = 48;
constexpr int SGR_EXTENDED_INDEXED = 5;
constexpr int SGR_EXTENDED_RGB = 2;

constexpr char UNSHOWABLE = '?';

// ---- The palette ----------------------------------------------------------------------

struct PaletteColour {
    std::uint8_t red, green, blue;
    std::uint8_t nearest_256;  // the closest entry of the 6x6x6 cube or the grey ramp
};

// The PC text palette in PC colour order.
constexpr std::array<PaletteColour, 16> PALETTE = {{
    {0x00, 0x00, 0x00, 16},
    {0x00, 0x00, 0xAA, 19},
    {0x00, 0xAA, 0x00, 34},
    {0x00, 0xAA, 0xAA, 37},
    {0xAA, 0x00, 0x00, 124},
    {0xAA, 0x00, 0xAA, 127},
    {0xAA, 0x55, 0x00, 130},
    {0xAA, 0xAA, 0xAA, 248},
    {0x55, 0x55, 0x55, 240},
    {0x55, 0x55, 0xFF, 63},
    {0x55, 0xFF, 0x55, 83},
    {0x55, 0xFF, 0xFF, 87},
    {0xFF, 0x55, 0x55, 203},
    {0xFF, 0x55, 0xFF, 207},
    {0xFF, 0xFF, 0x55, 227},
    {0xFF, 0xFF, 0xFF, 231},
}};

// The PC numbers blue 1 and red 4; ANSI numbers red 1 and blue 4.
constexpr std::array<int, 8> ANSI_ORDER = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int FOREGROUND_MASK = 0x0F;
constexpr int BACKGROUND_SHIFT = 4;
constexpr int BACKGROUND_MASK = 0x07;
constexpr int BLINK_BIT = 0x80;
constexpr int BRIGHT = 8;

constexpr int foreground_of(int attribute) {
    return attribute & FOREGROUND_MASK;
}
constexpr int background_of(int attribute) {
    return (attribute >> BACKGROUND_SHIFT) & BACKGROUND_MASK;
}
constexpr bool blinks(int attribute) {
    return (attribute & BLINK_BIT) != 0;
}

// ---- Small writers --------------------------------------------------------------------

// One control sequence, or one of the moves to choose from, built before it is sent.
constexpr std::size_t SEQUENCE_ROOM = 48;
struct Sequence {
    std::array<char, SEQUENCE_ROOM> bytes{};
    std::size_t size = 0;
};

constexpr void append(Sequence& sequence, char byte) {
    if (sequence.size < SEQUENCE_ROOM) sequence.bytes[sequence.size++] = byte;
}

constexpr void append(Sequence& sequence, std::string_view text) {
    for (const char byte : text) append(sequence, byte);
}

constexpr void append(Sequence& sequence, const Sequence& more) {
    for (std::size_t i = 0; i < more.size; ++i) append(sequence, more.bytes[i]);
}

// Decimal digits of a number that is not negative (the sequences hold no other).
constexpr void append_number(Sequence& sequence, int number) {
    char digits[10]{};
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < 10);
    while (count > 0) append(sequence, digits[--count]);
}

constexpr std::string_view view_of(const Sequence& sequence) {
    return {sequence.bytes.data(), sequence.size};
}

void append(Frame& out, const Sequence& sequence) {
    frame_append(out, view_of(sequence));
}

constexpr void append_parameter(Sequence& parameters, int number) {
    if (parameters.size != 0) append(parameters, ';');
    append_number(parameters, number);
}

constexpr void append_colour(Sequence& parameters, int colour, bool foreground, ColourMode mode) {
    const PaletteColour& rgb = PALETTE[static_cast<std::size_t>(colour)];
    switch (mode) {
        case ColourMode::sixteen:
        case ColourMode::sixteen_by_intensity:
            if (foreground) {
                const int base = colour >= BRIGHT ? SGR_BRIGHT_FOREGROUND : SGR_FOREGROUND;
                append_parameter(parameters,
                                 base + ANSI_ORDER[static_cast<std::size_t>(colour % BRIGHT)]);
            } else {
                append_parameter(parameters,
                                 SGR_BACKGROUND + ANSI_ORDER[static_cast<std::size_t>(colour)]);
            }
            return;
        case ColourMode::palette_256:
            append_parameter(parameters,
                             foreground ? SGR_EXTENDED_FOREGROUND : SGR_EXTENDED_BACKGROUND);
            append_parameter(parameters, SGR_EXTENDED_INDEXED);
            append_parameter(parameters, rgb.nearest_256);
            return;
        case ColourMode::true_colour:
            append_parameter(parameters,
                             foreground ? SGR_EXTENDED_FOREGROUND : SGR_EXTENDED_BACKGROUND);
            append_parameter(parameters, SGR_EXTENDED_RGB);
            append_parameter(parameters, rgb.red);
            append_parameter(parameters, rgb.green);
            append_parameter(parameters, rgb.blue);
            return;
    }
}

// The parameters for `attribute` from the colours `from`: every part after a reset when
// those are unknown (-1), else only the parts that differ.
constexpr Sequence rendition(int from, int attribute, ColourMode mode) {
    Sequence parameters;
    if (from < 0) append_parameter(parameters, SGR_RESET);
    if (from < 0 || foreground_of(attribute) != foreground_of(from)) {
        // The Linux console takes 90-97 as intensity plus 30-37 and keeps the intensity
        // through a later 30-37: a dark colour after a bright one would show bright.
        if (mode == ColourMode::sixteen_by_intensity && from >= 0 &&
            foreground_of(from) >= BRIGHT && foreground_of(attribute) < BRIGHT)
            append_parameter(parameters, SGR_NORMAL_INTENSITY);
        append_colour(parameters, foreground_of(attribute), true, mode);
    }
    if (from < 0 || background_of(attribute) != background_of(from))
        append_colour(parameters, background_of(attribute), false, mode);
    if (from < 0 ? blinks(attribute) : blinks(attribute) != blinks(from))
        append_parameter(parameters, blinks(attribute) ? SGR_BLINK : SGR_NO_BLINK);
    return parameters;
}

// The longest colour sequence: from unknown colours, or a change of every part (which
// differs from that only in the reset and the blink's parameter).
constexpr std::size_t longest_rendition() {
    std::size_t longest = 0;
    for (const ColourMode mode : {ColourMode::sixteen, ColourMode::sixteen_by_intensity,
                                  ColourMode::palette_256, ColourMode::true_colour})
        for (int attribute = 0; attribute < 256; ++attribute)
            for (const int from : {-1, attribute ^ 0xFF})
                longest = std::max(longest, CSI.size() + rendition(from, attribute, mode).size + 1);
    return longest;
}
constexpr std::size_t LONGEST_RENDITION = longest_rendition();
static_assert(LONGEST_RENDITION < SEQUENCE_ROOM, "a colour sequence fits its builder");

// Brings the terminal's colours to `attribute`, sending only what changed: in the banner's
// colour changes that saves 40, 81 and 104 bytes a placement in 16, 256 and 24-bit colour
// against a reset and every part each time. (Choosing the reset where it happens to be
// shorter saved nothing a placement, and went.)
void set_attribute(TerminalScreen& shown, int attribute, ColourMode mode, Frame& out) {
    if (shown.attribute == attribute) return;
    frame_append(out, CSI);
    append(out, rendition(shown.attribute, attribute, mode));
    frame_append(out, SELECT_GRAPHIC_RENDITION);
    shown.attribute = attribute;
}

// ---- Glyphs ---------------------------------------------------------------------------

constexpr std::uint8_t FIRST_PRINTABLE = 32;
constexpr std::uint8_t LAST_PRINTABLE = 126;
constexpr std::uint8_t NUL_CODE = 0;

// The longest glyph: a code page picture in UTF-8, all of them in the 16-bit plane.
constexpr std::size_t LONGEST_GLYPH = 3;

void append_glyph(std::uint8_t code, bool utf8, Frame& out) {
    if (code >= FIRST_PRINTABLE && code <= LAST_PRINTABLE) {
        frame_append(out, static_cast<char>(code));
    } else if (code == NUL_CODE) {
        frame_append(out, ' ');
    } else if (utf8) {
        char bytes[LONGEST_GLYPH];
        frame_append(out, {bytes, encode_utf8(code_page_437_glyph(code), bytes)});
    } else {
        frame_append(out, UNSHOWABLE);
    }
}

std::size_t glyph_size(std::uint8_t code, bool utf8) {
    if (!utf8 || code <= LAST_PRINTABLE) return 1;
    char bytes[LONGEST_GLYPH];
    return encode_utf8(code_page_437_glyph(code), bytes);
}

bool looks_blank(std::uint8_t code) {
    return code == BLANK_CODE || code == NUL_CODE;
}

// Blanks show only their background: their foreground and blinking are invisible.
bool looks_alike(const Cell& a, const Cell& b) {
    if (a == b) return true;
    return looks_blank(a.code) && looks_blank(b.code) &&
           background_of(a.attribute) == background_of(b.attribute);
}

// Cells hold no padding, so their bytes compare as the cells do.
static_assert(sizeof(Cell) == 2 && std::has_unique_object_representations_v<Cell>);
bool same_cells(const CellStore& a, const CellStore& b, std::size_t count) {
    return std::memcmp(a.data(), b.data(), count * sizeof(Cell)) == 0;
}

// Writing `cell` in the colours in force shows it as it should look.
bool showable_in(const Cell& cell, int attribute) {
    if (attribute < 0) return false;
    if (cell.attribute == attribute) return true;
    return looks_blank(cell.code) && background_of(cell.attribute) == background_of(attribute);
}

// ---- Cursor moves ---------------------------------------------------------------------

constexpr Sequence sequence_of(int count, char final_byte) {
    Sequence sequence;
    append(sequence, CSI);
    if (count != 1) append_number(sequence, count);
    append(sequence, final_byte);
    return sequence;
}

// Both numbers always: leaving out a 1 saved 0.01 bytes a placement.
constexpr Sequence absolute_move(int row, int column) {
    Sequence move;
    append(move, CSI);
    append_number(move, row);
    append(move, ';');
    append_number(move, column);
    append(move, CURSOR_POSITION);
    return move;
}

// The shortest of the moves tried from (from_row, from_column) to (row, column); the
// absolute one when the cursor's place is unknown. Against absolute moves alone it saves
// a quarter of a byte a placement (the banner's next-line moves, as a carriage return or a
// column move); without it the median of the first hundred placements in 256 and 24-bit
// colour grows by a byte, past what a placement is allowed.
constexpr Sequence shortest_move(int from_row, int from_column, int row, int column) {
    Sequence best = absolute_move(row, column);
    if (from_row <= 0 || from_column <= 0) return best;
    Sequence vertical;
    if (row > from_row) vertical = sequence_of(row - from_row, CURSOR_DOWN);
    if (row < from_row) vertical = sequence_of(from_row - row, CURSOR_UP);
    if (row != from_row) {
        const Sequence absolute = sequence_of(row, CURSOR_ROW);
        if (absolute.size < vertical.size) vertical = absolute;
    }
    Sequence horizontal;
    if (column != from_column) {
        if (column == 1) {
            append(horizontal, CARRIAGE_RETURN);
        } else {
            horizontal = column > from_column ? sequence_of(column - from_column, CURSOR_FORWARD)
                                              : sequence_of(from_column - column, CURSOR_BACKWARD);
            const Sequence absolute = sequence_of(column, CURSOR_COLUMN);
            if (absolute.size < horizontal.size) horizontal = absolute;
        }
    }
    if (vertical.size + horizontal.size < best.size) {
        best = vertical;
        append(best, horizontal);
    }
    return best;
}

// The longest move inside the largest model: none is longer than the absolute one.
constexpr std::size_t LONGEST_MOVE = absolute_move(MAX_MODEL_ROWS, MAX_MODEL_WIDTH).size;

// ---- Frame parts ----------------------------------------------------------------------

void forget_cursor(TerminalScreen& shown) {
    shown.cursor_row = shown.cursor_column = -1;
}

// Blanks the whole terminal, also what lies outside the model, in the background of the
// model's last clear: most terminals erase in the background in force. (Those that erase
// in their own default colours are painted over afterwards.)
void blank_terminal(const ScreenModel& model, TerminalScreen& shown, ColourMode mode, Frame& out) {
    set_attribute(shown, model.clear_attribute, mode, out);
    frame_append(out, ERASE_DISPLAY);
    std::fill_n(shown.cells.begin(), cell_count(model), Cell{BLANK_CODE, model.clear_attribute});
    shown.model_width = model.width;
    shown.model_rows = model.rows;
    shown.clear_count = model.clear_count;
    shown.outside_background = background_of(model.clear_attribute);
}

// The terminal's bottom-right cell is never written directly: a terminal that wraps at
// once, instead of holding the wrap pending, scrolls the whole screen when it is.
bool is_bottom_right(const TerminalScreen& shown, int row, int column) {
    return row == shown.lines && column == shown.columns;
}

// Moves to (row, column). Up to a move's worth of unchanged cells just left of it are
// rewritten in place of the move when they show the same in the colours in force: the
// banner's blanks, left alone after a clear, cost 8 bytes a placement more as moves.
void go_to(const ScreenModel& model, TerminalScreen& shown, const PresentationOptions& options,
           int row, int column, Frame& out) {
    if (shown.cursor_row == row && shown.cursor_column == column) return;
    const Sequence move = shortest_move(shown.cursor_row, shown.cursor_column, row, column);
    if (shown.cursor_row == row && shown.cursor_column > 0 && shown.cursor_column < column) {
        std::size_t bytes = 0;
        bool fits = true;
        for (int c = shown.cursor_column; c < column && fits; ++c) {
            const Cell& cell = cell_at(model, row, c);
            fits = showable_in(cell, shown.attribute);
            bytes += glyph_size(cell.code, options.utf8);
            fits = fits && bytes < move.size;
        }
        if (fits) {
            for (int c = shown.cursor_column; c < column; ++c) {
                const Cell& cell = cell_at(model, row, c);
                append_glyph(cell.code, options.utf8, out);
                shown.cells[static_cast<std::size_t>((row - 1) * model.width + (c - 1))] =
                    Cell{cell.code, static_cast<std::uint8_t>(shown.attribute)};
            }
            shown.cursor_column = column;
            return;
        }
    }
    append(out, move);
    shown.cursor_row = row;
    shown.cursor_column = column;
}

// Moves to (row, column) anywhere on the terminal, by the shortest move alone.
void move_to(TerminalScreen& shown, int row, int column, Frame& out) {
    if (shown.cursor_row == row && shown.cursor_column == column) return;
    append(out, shortest_move(shown.cursor_row, shown.cursor_column, row, column));
    shown.cursor_row = row;
    shown.cursor_column = column;
}

// Writes the model's cell at (row, column) where the cursor stands.
void put_cell(const ScreenModel& model, TerminalScreen& shown, const PresentationOptions& options,
              int row, int column, Frame& out) {
    const Cell& wanted = cell_at(model, row, column);
    // A blank on the background in force needs no colour change of its own.
    if (!showable_in(wanted, shown.attribute))
        set_attribute(shown, wanted.attribute, options.colours, out);
    append_glyph(wanted.code, options.utf8, out);
    shown.cells[static_cast<std::size_t>((row - 1) * model.width + (column - 1))] =
        Cell{wanted.code, static_cast<std::uint8_t>(shown.attribute)};
}

void write_cell(const ScreenModel& model, TerminalScreen& shown, const PresentationOptions& options,
                int row, int column, Frame& out) {
    go_to(model, shown, options, row, column, out);
    put_cell(model, shown, options, row, column, out);
    // After the last column the terminal holds a pending wrap, or has wrapped at once:
    // where the cursor stands is not known, so the next move is an absolute one.
    if (column == shown.columns)
        forget_cursor(shown);
    else
        ++shown.cursor_column;
}

// The bottom-right cell, without a write there: its glyph goes in one column to the
// left, an inserted blank pushes it into the corner, and the cell to its left is written
// again. The cursor ends in the last column, with no wrap pending.
void write_bottom_right(const ScreenModel& model, TerminalScreen& shown,
                        const PresentationOptions& options, int row, int column, Frame& out) {
    if (column < 2) return;  // a terminal one column wide has no room for the trick
    go_to(model, shown, options, row, column - 1, out);
    const Cell& corner = cell_at(model, row, column);
    if (!showable_in(corner, shown.attribute))
        set_attribute(shown, corner.attribute, options.colours, out);
    append_glyph(corner.code, options.utf8, out);
    shown.cells[static_cast<std::size_t>((row - 1) * model.width + (column - 1))] =
        Cell{corner.code, static_cast<std::uint8_t>(shown.attribute)};
    frame_append(out, BACK_ONE_COLUMN);
    frame_append(out, INSERT_ONE_CHARACTER);
    put_cell(model, shown, options, row, column - 1, out);
    shown.cursor_column = column;
}

// ---- What lies outside the model ------------------------------------------------------
// A terminal larger than the model shows the last clear's background beyond it. Where the
// erase cannot be trusted to give that, blanks are written there, up to a size that keeps
// the frame bounded; beyond it what the erase left stays.

constexpr int MAX_PAINTED_COLUMNS = 400;
constexpr int MAX_PAINTED_LINES = 150;

// Blanks from `first` to `last` on `row`, all outside the model, except that the one just
// left of the terminal's corner may be the model's last cell.
void paint_blanks(const ScreenModel& model, TerminalScreen& shown,
                  const PresentationOptions& options, int row, int first, int last, Frame& out) {
    const int clear = model.clear_attribute;
    const bool corner = row == shown.lines && last == shown.columns;
    const int plain_last = corner ? last - 2 : last;  // the corner's trick does the rest
    for (int column = first; column <= plain_last; ++column) {
        move_to(shown, row, column, out);
        if (!showable_in(Cell{BLANK_CODE, model.clear_attribute}, shown.attribute))
            set_attribute(shown, clear, options.colours, out);
        frame_append(out, ' ');
        if (column == shown.columns)
            forget_cursor(shown);
        else
            ++shown.cursor_column;
    }
    if (!corner || last < 2) return;
    // As for a model's corner: the blank goes in one column to the left and is pushed into
    // the corner, then the cell on its left is written again.
    const int left = last - 1;
    move_to(shown, row, left, out);
    if (!showable_in(Cell{BLANK_CODE, model.clear_attribute}, shown.attribute))
        set_attribute(shown, clear, options.colours, out);
    frame_append(out, ' ');
    frame_append(out, BACK_ONE_COLUMN);
    frame_append(out, INSERT_ONE_CHARACTER);
    if (left <= model.width && row <= model.rows) {
        put_cell(model, shown, options, row, left, out);
    } else {
        frame_append(out, ' ');
    }
    shown.cursor_column = last;
}

void paint_outside(const ScreenModel& model, TerminalScreen& shown,
                   const PresentationOptions& options, Frame& out) {
    const int lines = std::min(shown.lines, MAX_PAINTED_LINES);
    const int columns = std::min(shown.columns, MAX_PAINTED_COLUMNS);
    for (int row = 1; row <= lines; ++row) {
        const int first = row <= model.rows ? model.width + 1 : 1;
        if (first <= columns) paint_blanks(model, shown, options, row, first, columns, out);
    }
    shown.outside_background = background_of(model.clear_attribute);
}

// ---- The largest frame ----------------------------------------------------------------
// A frame to an unknown terminal: the cursor hidden, the bell, the clear's colours from
// unknown ones and the erase; then each cell at most a colour sequence and its glyph. A move comes
// only at the start of a row or after a cell left alone, whose bytes it stands in for (no move is
// longer than a written cell, and cells are rewritten only in place of a longer move). The corner
// adds its trick and its neighbour written twice. The end that may follow in the same frame resets
// the colours, moves and shows the cursor.
constexpr std::size_t LONGEST_CELL = LONGEST_RENDITION + LONGEST_GLYPH;
static_assert(LONGEST_MOVE <= LONGEST_CELL);
constexpr std::size_t LARGEST_MODEL_FRAME = HIDE_CURSOR.size() + sizeof BELL + LONGEST_RENDITION +
                                            ERASE_DISPLAY.size() + MAX_MODEL_CELLS * LONGEST_CELL +
                                            MAX_MODEL_ROWS * LONGEST_MOVE + BACK_ONE_COLUMN.size() +
                                            INSERT_ONE_CHARACTER.size() + LONGEST_CELL;
// Blanks beyond the model, where the erase cannot be trusted: the clear's colours, then a
// move and the blanks on each painted line, and the corner's trick with the model cell
// beside it written again.
constexpr std::size_t LARGEST_OUTSIDE =
    LONGEST_RENDITION +
    static_cast<std::size_t>(MAX_PAINTED_LINES) *
        (absolute_move(MAX_PAINTED_LINES, MAX_PAINTED_COLUMNS).size + MAX_PAINTED_COLUMNS) +
    BACK_ONE_COLUMN.size() + INSERT_ONE_CHARACTER.size() + LONGEST_CELL;
constexpr std::size_t LONGEST_END = RESET_COLOURS.size() + LONGEST_MOVE + SHOW_CURSOR.size();
static_assert(LARGEST_MODEL_FRAME + LARGEST_OUTSIDE + LONGEST_END <= FRAME_CAPACITY,
              "a frame and the end after it fit a Frame");

void clamp_cursor_target(const ScreenModel& model, const TerminalScreen& shown, int& row,
                         int& column) {
    row = std::clamp(row, 1, std::max(1, std::min(model.rows, shown.lines)));
    column = std::clamp(column, 1, std::max(1, std::min(model.width, shown.columns)));
}

}  // namespace

const std::size_t LARGEST_FRAME_BYTES = LARGEST_MODEL_FRAME + LARGEST_OUTSIDE + LONGEST_END;

void present_frame(const ScreenModel& model, TerminalScreen& shown,
                   const PresentationOptions& options, Frame& out) {
    // A repaint hides the cursor again: after a stop the shell may have shown it.
    if (!shown.cursor_hidden || !shown.known) {
        frame_append(out, HIDE_CURSOR);
        shown.cursor_hidden = true;
    }
    // A code 7 written since the last frame rings the terminal's bell, once however many
    // were written: a burst of them within one frame is one ring on the PC too.
    if (model.bell_count != shown.bell_count) {
        frame_append(out, BELL);
        shown.bell_count = model.bell_count;
    }
    // Where the erase leaves the terminal's own default colours, a repaint writes every
    // cell, and a clear is shown as the cells it changed.
    bool paint_all = false;
    if (!shown.known || shown.model_width != model.width || shown.model_rows != model.rows) {
        shown.attribute = -1;
        forget_cursor(shown);
        blank_terminal(model, shown, options.colours, out);
        shown.known = true;
        if (!options.erase_fills_background) {
            paint_all = true;
            shown.outside_background = -1;
        }
    } else if (model.clear_count != shown.clear_count) {
        if (options.erase_fills_background)
            blank_terminal(model, shown, options.colours, out);
        else
            shown.clear_count = model.clear_count;
    }
    if (shown.outside_background != background_of(model.clear_attribute))
        paint_outside(model, shown, options, out);
    const std::size_t cells = cell_count(model);
    if (!paint_all && same_cells(model.cells, shown.cells, cells)) return;  // the common redraw
    const int rows = std::min(model.rows, shown.lines);
    const int columns = std::min(model.width, shown.columns);
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const std::size_t index =
                static_cast<std::size_t>((row - 1) * model.width + (column - 1));
            if (!paint_all && looks_alike(model.cells[index], shown.cells[index])) continue;
            // The corner's trick writes this cell as well; only when the corner is a cell
            // of the model, not on a terminal wider than it.
            if (column < columns && is_bottom_right(shown, row, column + 1) &&
                (paint_all || !looks_alike(model.cells[index + 1], shown.cells[index + 1])))
                continue;
            if (is_bottom_right(shown, row, column))
                write_bottom_right(model, shown, options, row, column, out);
            else
                write_cell(model, shown, options, row, column, out);
        }
    }
    // Cells left alone because they look alike are taken as the model has them, so the
    // next unchanged redraw is one comparison of the whole screen.
    std::copy_n(model.cells.begin(), cells, shown.cells.begin());
}

namespace {

// Colours reset and the terminal's cursor moved to (row, column) of the model, clamped.
void reset_and_move_cursor(const ScreenModel& model, TerminalScreen& shown, int row, int column,
                           Frame& out) {
    frame_append(out, RESET_COLOURS);
    shown.attribute = -1;
    clamp_cursor_target(model, shown, row, column);
    if (shown.cursor_row != row || shown.cursor_column != column)
        append(out, shortest_move(shown.cursor_row, shown.cursor_column, row, column));
    shown.cursor_row = row;
    shown.cursor_column = column;
}

}  // namespace

void present_end(const ScreenModel& model, TerminalScreen& shown, Frame& out) {
    // After a banner the cursor stands at column 1 of the row below it; a pending column
    // stays on its row, in the last column.
    reset_and_move_cursor(model, shown, model.cursor_row, model.cursor_column, out);
    frame_append(out, SHOW_CURSOR);
    shown.cursor_hidden = false;
}

void present_cursor_at_visible(const ScreenModel& model, TerminalScreen& shown, Frame& out) {
    reset_and_move_cursor(model, shown, model.visible_row, model.visible_column, out);
    // The caller writes its report here, so afterwards the cursor's place is not known.
    forget_cursor(shown);
}
