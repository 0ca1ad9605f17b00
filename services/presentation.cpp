// Presents the screen model on a terminal. Each frame compares the model with what the
// terminal was last sent and writes only the cells that differ, sending colours only when
// they change: a banner redraw that changes nothing costs nothing, and a whole placement
// costs little more than the banner's own characters. A clear is one erase where the
// terminal erases in the background in force; where it erases in its own default colours
// the clear is written out as the cells it changed.
//
// Every byte goes through one small writer, which keeps what the terminal was sent: the
// cells, the colours in force and where the cursor stands. The frame itself is a plain
// loop over the cells that differ.
#include "services/presentation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "services/code_page_437.h"
#include "services/terminfo_parameters.h"

namespace {

// ---- Escape sequences -----------------------------------------------------------------

constexpr std::string_view CSI = "\x1b[";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view ERASE_DISPLAY = "\x1b[2J";  // leaves the cursor where it stands
constexpr std::string_view RESET_COLOURS = "\x1b[0m";
constexpr std::string_view BACK_ONE_COLUMN = "\x1b[D";
constexpr std::string_view INSERT_ONE_CHARACTER = "\x1b[@";
constexpr char BELL = '\a';
constexpr char CURSOR_POSITION = 'H';
constexpr char SELECT_GRAPHIC_RENDITION = 'm';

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
constexpr int COLOURS_OF_PALETTE_256 = 256;

constexpr int foreground_of(int attribute) {
    return attribute & FOREGROUND_MASK;
}
constexpr int background_of(int attribute) {
    return (attribute >> BACKGROUND_SHIFT) & BACKGROUND_MASK;
}
constexpr bool blinks(int attribute) {
    return (attribute & BLINK_BIT) != 0;
}

// ---- Sequences built before they are sent ---------------------------------------------

// The longest sequence of our own: 24-bit colours from unknown ones, blinking, is 40 bytes.
// An entry's strings may be longer: a rendition of them goes in a room of their size.
constexpr std::size_t SEQUENCE_ROOM = 4 * TERMINFO_RESULT_ROOM;
struct Sequence {
    std::array<char, SEQUENCE_ROOM> bytes{};
    std::size_t size = 0;
};

void append(Sequence& sequence, char byte) {
    if (sequence.size < SEQUENCE_ROOM) sequence.bytes[sequence.size++] = byte;
}

void append(Sequence& sequence, std::string_view text) {
    for (const char byte : text) append(sequence, byte);
}

// Decimal digits of a number that is not negative (the sequences hold no other).
void append_number(Sequence& sequence, int number) {
    char digits[10]{};
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && count < 10);
    while (count > 0) append(sequence, digits[--count]);
}

std::string_view view_of(const Sequence& sequence) {
    return {sequence.bytes.data(), sequence.size};
}

void append_parameter(Sequence& sequence, bool& first, int number) {
    if (!first) append(sequence, ';');
    first = false;
    append_number(sequence, number);
}

void append_colour(Sequence& sequence, bool& first, int colour, bool foreground, ColourMode mode) {
    const PaletteColour& rgb = PALETTE[static_cast<std::size_t>(colour)];
    switch (mode) {
        case ColourMode::sixteen:
        case ColourMode::sixteen_by_intensity:
            if (foreground) {
                const int base = colour >= BRIGHT ? SGR_BRIGHT_FOREGROUND : SGR_FOREGROUND;
                append_parameter(sequence, first,
                                 base + ANSI_ORDER[static_cast<std::size_t>(colour % BRIGHT)]);
            } else {
                append_parameter(sequence, first,
                                 SGR_BACKGROUND + ANSI_ORDER[static_cast<std::size_t>(colour)]);
            }
            return;
        case ColourMode::palette_256:
            append_parameter(sequence, first,
                             foreground ? SGR_EXTENDED_FOREGROUND : SGR_EXTENDED_BACKGROUND);
            append_parameter(sequence, first, SGR_EXTENDED_INDEXED);
            append_parameter(sequence, first, rgb.nearest_256);
            return;
        case ColourMode::true_colour:
            append_parameter(sequence, first,
                             foreground ? SGR_EXTENDED_FOREGROUND : SGR_EXTENDED_BACKGROUND);
            append_parameter(sequence, first, SGR_EXTENDED_RGB);
            append_parameter(sequence, first, rgb.red);
            append_parameter(sequence, first, rgb.green);
            append_parameter(sequence, first, rgb.blue);
            return;
    }
}

// The colour sequence for `attribute` from the colours `from`: every part after a reset
// when those are unknown (-1), else only the parts that differ.
Sequence rendition(int from, int attribute, ColourMode mode) {
    Sequence sequence;
    bool first = true;
    append(sequence, CSI);
    if (from < 0) append_parameter(sequence, first, SGR_RESET);
    if (from < 0 || foreground_of(attribute) != foreground_of(from)) {
        // The Linux console takes 90-97 as intensity plus 30-37 and keeps the intensity
        // through a later 30-37: a dark colour after a bright one would show bright.
        if (mode == ColourMode::sixteen_by_intensity && from >= 0 &&
            foreground_of(from) >= BRIGHT && foreground_of(attribute) < BRIGHT)
            append_parameter(sequence, first, SGR_NORMAL_INTENSITY);
        append_colour(sequence, first, foreground_of(attribute), true, mode);
    }
    if (from < 0 || background_of(attribute) != background_of(from))
        append_colour(sequence, first, background_of(attribute), false, mode);
    if (from < 0 ? blinks(attribute) : blinks(attribute) != blinks(from))
        append_parameter(sequence, first, blinks(attribute) ? SGR_BLINK : SGR_NO_BLINK);
    append(sequence, SELECT_GRAPHIC_RENDITION);
    return sequence;
}

// A move to a place on the screen, never one relative to where the cursor was, so that a
// cursor whose place is unknown needs nothing else. Column 1, the sequence's default, is
// left out.
Sequence absolute_move(int row, int column) {
    Sequence move;
    append(move, CSI);
    append_number(move, row);
    if (column != 1) {
        append(move, ';');
        append_number(move, column);
    }
    append(move, CURSOR_POSITION);
    return move;
}

// ---- The entry's own strings ---------------------------------------------------------
// A terminal described by its entry is sent that entry's strings, worked out through its
// parameter language; what the entry lacks is done without.

TerminfoResult entry_bytes(const TerminalAbilities& terminal, TerminalString which,
                           const int* parameters = nullptr, int count = 0) {
    TerminfoResult bytes = terminal_bytes(string_of(terminal.entry, which), parameters, count);
    // A cut sequence would leave the terminal in the middle of one: none is sent.
    if (bytes.overflowed) bytes.size = 0;
    return bytes;
}

// How an attribute looks on a terminal whose colours are the entry's strings: bold, blink
// and the entry's colour numbers (ANSI's order, or the 256 palette's nearest), -1 where it
// has no colour. A monochrome
// one shows a bright foreground bold and a dark one plain; an entry of eight colours
// shows the bright ones as their dark colour made bold.
struct Look {
    bool bold = false;
    bool blink = false;
    int foreground = -1;
    int background = -1;
    bool operator==(const Look&) const = default;
};

Look look_of(const TerminalAbilities& terminal, int attribute) {
    Look look;
    const bool bright = foreground_of(attribute) >= BRIGHT;
    const int dark = ANSI_ORDER[static_cast<std::size_t>(foreground_of(attribute) % BRIGHT)];
    const bool sixteen = terminal.entry.colours >= 2 * BRIGHT;
    look.bold = bright && (terminal.monochrome || !sixteen) &&
                has_string(terminal.entry, TerminalString::enter_bold);
    look.blink = blinks(attribute) && has_string(terminal.entry, TerminalString::enter_blink);
    if (terminal.monochrome) return look;
    if (terminal.entry.colours >= COLOURS_OF_PALETTE_256) {
        look.foreground = PALETTE[static_cast<std::size_t>(foreground_of(attribute))].nearest_256;
        look.background = PALETTE[static_cast<std::size_t>(background_of(attribute))].nearest_256;
        return look;
    }
    look.foreground = dark + (bright && sixteen ? BRIGHT : 0);
    look.background = ANSI_ORDER[static_cast<std::size_t>(background_of(attribute))];
    return look;
}

// From `from` (-1: unknown) to `attribute`: attributes are switched off only by the
// entry's sgr0, so a change that drops one starts from it.
Sequence entry_rendition(const TerminalAbilities& terminal, int from, int attribute) {
    Sequence sequence;
    const Look to = look_of(terminal, attribute);
    const Look was = from < 0 ? Look{} : look_of(terminal, from);
    const bool reset = from < 0 || (was.bold && !to.bold) || (was.blink && !to.blink);
    const auto add = [&](TerminalString which, int parameter = 0) {
        append(sequence, view_of(entry_bytes(terminal, which, &parameter, 1)));
    };
    if (reset) add(TerminalString::exit_attributes);
    if (to.bold && (reset || !was.bold)) add(TerminalString::enter_bold);
    if (to.blink && (reset || !was.blink)) add(TerminalString::enter_blink);
    if (to.foreground >= 0 && (reset || to.foreground != was.foreground))
        add(TerminalString::set_foreground, to.foreground);
    if (to.background >= 0 && (reset || to.background != was.background))
        add(TerminalString::set_background, to.background);
    return sequence;
}

// ---- Glyphs ---------------------------------------------------------------------------

constexpr std::uint8_t FIRST_PRINTABLE = 32;
constexpr std::uint8_t LAST_PRINTABLE = 126;
constexpr std::uint8_t NUL_CODE = 0;
constexpr std::size_t LONGEST_GLYPH = 3;  // code page pictures all lie in the 16-bit plane

// The bytes that show `code`: itself, a blank for NUL, its picture in UTF-8 or '?'.
std::string_view glyph_of(std::uint8_t code, bool utf8, std::array<char, LONGEST_GLYPH>& room) {
    if (code >= FIRST_PRINTABLE && code <= LAST_PRINTABLE) {
        room[0] = static_cast<char>(code);
    } else if (code == NUL_CODE) {
        room[0] = ' ';
    } else if (utf8) {
        return {room.data(), encode_utf8(code_page_437_glyph(code), room.data())};
    } else {
        room[0] = UNSHOWABLE;
    }
    return {room.data(), 1};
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
bool showable_in(const TerminalAbilities& terminal, const Cell& cell, int attribute) {
    if (attribute < 0) return false;
    if (cell.attribute == attribute) return true;
    if (!terminal.sgr_colours) {
        const Look want = look_of(terminal, cell.attribute), have = look_of(terminal, attribute);
        if (want == have) return true;
        return looks_blank(cell.code) && want.background == have.background;
    }
    return looks_blank(cell.code) && background_of(cell.attribute) == background_of(attribute);
}

// ---- The writer -----------------------------------------------------------------------
// Every byte of a frame goes out through these, and each of them keeps `shown` true to
// what the terminal was sent.

struct Writer {
    const ScreenModel& model;
    TerminalScreen& shown;
    const TerminalAbilities& terminal;
    bool utf8;
    Frame& out;
};

void send(Writer& w, std::string_view bytes) {
    frame_append(w.out, bytes);
}

void forget_cursor(TerminalScreen& shown) {
    shown.cursor_row = shown.cursor_column = -1;
}

// What (row, column) of the terminal should show: the model's cell, or beyond the model
// a blank in the last clear's colours.
Cell wanted(const Writer& w, int row, int column) {
    if (row <= w.model.rows && column <= w.model.width) return cell_at(w.model, row, column);
    return Cell{BLANK_CODE, w.model.clear_attribute};
}

// The terminal's bottom-right cell is never written directly: a terminal that wraps at
// once, instead of holding the wrap pending, scrolls the whole screen when it is.
bool is_corner(const TerminalScreen& shown, int row, int column) {
    return row == shown.lines && column == shown.columns;
}

void set_colours(Writer& w, int attribute) {
    if (w.shown.attribute == attribute) return;
    if (!w.terminal.sgr_colours) {
        if (w.shown.attribute >= 0 &&
            look_of(w.terminal, w.shown.attribute) == look_of(w.terminal, attribute))
            return;
        send(w, view_of(entry_rendition(w.terminal, w.shown.attribute, attribute)));
    } else {
        send(w, view_of(rendition(w.shown.attribute, attribute, w.terminal.colours)));
    }
    w.shown.attribute = attribute;
}

// Sends `cell`'s glyph, in its colours unless those in force show it the same, and notes
// that (row, column) holds it. The cursor is the caller's to account for.
void send_cell(Writer& w, const Cell& cell, int row, int column) {
    if (!showable_in(w.terminal, cell, w.shown.attribute)) set_colours(w, cell.attribute);
    std::array<char, LONGEST_GLYPH> room{};
    send(w, glyph_of(cell.code, w.utf8, room));
    if (row <= w.model.rows && column <= w.model.width)
        w.shown.cells[cell_index(w.model, row, column)] =
            Cell{cell.code, static_cast<std::uint8_t>(w.shown.attribute)};
}

// Whether writing the cells from the cursor up to `column` again is shorter than a move
// of `move_size` bytes and shows them as they are.
bool rewriting_is_shorter(const Writer& w, int column, std::size_t move_size) {
    std::size_t bytes = 0;
    for (int c = w.shown.cursor_column; c < column; ++c) {
        const Cell cell = wanted(w, w.shown.cursor_row, c);
        std::array<char, LONGEST_GLYPH> room{};
        bytes += glyph_of(cell.code, w.utf8, room).size();
        if (!showable_in(w.terminal, cell, w.shown.attribute) || bytes >= move_size) return false;
    }
    return true;
}

// Brings the cursor to (row, column). A few cells just right of it on its row are written
// again instead, where they show the same in the colours in force: the banner's blanks,
// left alone after a clear, cost less that way than a move over them.
void move_to(Writer& w, int row, int column) {
    TerminalScreen& shown = w.shown;
    if (shown.cursor_row == row && shown.cursor_column == column) return;
    Sequence move;
    if (w.terminal.from_entry) {
        const int place[] = {row - 1, column - 1};
        append(move, view_of(entry_bytes(w.terminal, TerminalString::cursor_address, place, 2)));
    } else {
        move = absolute_move(row, column);
    }
    if (shown.cursor_row == row && shown.cursor_column > 0 && shown.cursor_column < column &&
        rewriting_is_shorter(w, column, move.size)) {
        for (int c = shown.cursor_column; c < column; ++c) send_cell(w, wanted(w, row, c), row, c);
    } else {
        send(w, view_of(move));
    }
    shown.cursor_row = row;
    shown.cursor_column = column;
}

// The corner's glyph goes in one column to its left, an inserted blank pushes it into the
// corner, and the cell on its left is written again. The cursor ends in the last column,
// with no wrap pending.
void write_cell(Writer& w, int row, int column);

// An entry without the two strings leaves the corner as the erase left it, unless its
// terminal does not wrap at the margin (no am): there the corner is written as it is.
void write_corner(Writer& w, int row, int column) {
    std::string_view back = BACK_ONE_COLUMN, insert = INSERT_ONE_CHARACTER;
    TerminfoResult entry_back, entry_insert;
    if (w.terminal.from_entry) {
        if (!w.terminal.entry.wraps_at_right_margin) {
            move_to(w, row, column);
            send_cell(w, wanted(w, row, column), row, column);
            forget_cursor(w.shown);
            return;
        }
        const int one[] = {1};
        const bool inserts = has_string(w.terminal.entry, TerminalString::insert_character) ||
                             has_string(w.terminal.entry, TerminalString::insert_characters);
        if (!has_string(w.terminal.entry, TerminalString::cursor_left) || !inserts) {
            // The cell on the corner's left is still written; the corner keeps the erase's.
            if (column >= 2) write_cell(w, row, column - 1);
            return;
        }
        entry_back = entry_bytes(w.terminal, TerminalString::cursor_left);
        entry_insert = has_string(w.terminal.entry, TerminalString::insert_character)
                           ? entry_bytes(w.terminal, TerminalString::insert_character)
                           : entry_bytes(w.terminal, TerminalString::insert_characters, one, 1);
        back = view_of(entry_back);
        insert = view_of(entry_insert);
    }
    if (column < 2) return;  // a terminal one column wide has no room for the trick
    move_to(w, row, column - 1);
    send_cell(w, wanted(w, row, column), row, column);
    send(w, back);
    send(w, insert);
    send_cell(w, wanted(w, row, column - 1), row, column - 1);
    w.shown.cursor_column = column;
}

// Writes what (row, column) should show.
void write_cell(Writer& w, int row, int column) {
    if (is_corner(w.shown, row, column)) {
        write_corner(w, row, column);
        return;
    }
    move_to(w, row, column);
    send_cell(w, wanted(w, row, column), row, column);
    // After the last column the terminal holds a pending wrap, or has wrapped at once:
    // where the cursor stands is not known, so the next move is an absolute one.
    if (column == w.shown.columns)
        forget_cursor(w.shown);
    else
        ++w.shown.cursor_column;
}

// Blanks the whole terminal, also what lies outside the model, in the background of the
// model's last clear: most terminals erase in the background in force. (Those that erase
// in their own default colours are painted over afterwards.)
void erase_terminal(Writer& w) {
    set_colours(w, w.model.clear_attribute);
    if (w.terminal.from_entry) {
        // The entry's clear also takes the cursor home.
        send(w, view_of(entry_bytes(w.terminal, TerminalString::clear_screen)));
        w.shown.cursor_row = w.shown.cursor_column = 1;
    } else {
        send(w, ERASE_DISPLAY);
    }
    std::fill_n(w.shown.cells.begin(), cell_count(w.model),
                Cell{BLANK_CODE, w.model.clear_attribute});
    w.shown.model_width = w.model.width;
    w.shown.model_rows = w.model.rows;
    w.shown.clear_count = w.model.clear_count;
    w.shown.outside_background = background_of(w.model.clear_attribute);
}

// Colours reset and the cursor moved to (row, column) of the model, kept within the model
// and the terminal.
void send_reset(Writer& w) {
    if (w.terminal.from_entry)
        send(w, view_of(entry_bytes(w.terminal, TerminalString::exit_attributes)));
    else
        send(w, RESET_COLOURS);
}

void send_cursor_shown(Writer& w) {
    if (w.terminal.from_entry)
        send(w, view_of(entry_bytes(w.terminal, TerminalString::cursor_normal)));
    else
        send(w, SHOW_CURSOR);
}

void reset_and_move_cursor(Writer& w, int row, int column) {
    send_reset(w);
    w.shown.attribute = -1;
    move_to(w, std::clamp(row, 1, std::max(1, std::min(w.model.rows, w.shown.lines))),
            std::clamp(column, 1, std::max(1, std::min(w.model.width, w.shown.columns))));
}

// ---- What lies outside the model ------------------------------------------------------
// A terminal larger than the model shows the last clear's background beyond it. Where the
// erase cannot be trusted to give that, blanks are written there, up to a size that keeps
// a repaint in reason; beyond it what the erase left stays.

constexpr int MAX_PAINTED_COLUMNS = 400;
constexpr int MAX_PAINTED_LINES = 150;

void paint_outside(Writer& w) {
    const int lines = std::min(w.shown.lines, MAX_PAINTED_LINES);
    const int columns = std::min(w.shown.columns, MAX_PAINTED_COLUMNS);
    for (int row = 1; row <= lines; ++row) {
        const int first = row <= w.model.rows ? w.model.width + 1 : 1;
        for (int column = first; column <= columns; ++column) {
            // The corner's trick writes the cell on its left as well.
            if (column < columns && is_corner(w.shown, row, column + 1)) continue;
            write_cell(w, row, column);
        }
    }
    w.shown.outside_background = background_of(w.model.clear_attribute);
}

}  // namespace

void present_frame(const ScreenModel& model, TerminalScreen& shown,
                   const PresentationOptions& options, Frame& out) {
    Writer w{model, shown, options.terminal, options.utf8, out};
    // A repaint hides the cursor again: after a stop the shell may have shown it.
    if (!shown.cursor_hidden || !shown.known) {
        if (options.terminal.from_entry)
            send(w, view_of(entry_bytes(options.terminal, TerminalString::cursor_invisible)));
        else
            send(w, HIDE_CURSOR);
        shown.cursor_hidden = true;
    }
    // A code 7 written since the last frame rings the terminal's bell, once however many
    // were written: a burst of them within one frame is one ring on the PC too.
    if (model.bell_count != shown.bell_count) {
        if (options.terminal.from_entry)
            send(w, view_of(entry_bytes(options.terminal, TerminalString::bell)));
        else
            send(w, std::string_view(&BELL, 1));
        shown.bell_count = model.bell_count;
    }
    // Where the erase leaves the terminal's own default colours, a repaint writes every
    // cell, and a clear is shown as the cells it changed.
    bool paint_all = false;
    if (!shown.known || shown.model_width != model.width || shown.model_rows != model.rows) {
        shown.attribute = -1;
        forget_cursor(shown);
        erase_terminal(w);
        shown.known = true;
        if (!options.terminal.erase_fills_background) {
            paint_all = true;
            shown.outside_background = -1;
        }
    } else if (model.clear_count != shown.clear_count) {
        if (options.terminal.erase_fills_background)
            erase_terminal(w);
        else
            shown.clear_count = model.clear_count;
    }
    if (shown.outside_background != background_of(model.clear_attribute)) paint_outside(w);

    const std::size_t cells = cell_count(model);
    if (paint_all || !same_cells(model.cells, shown.cells, cells)) {
        const int rows = std::min(model.rows, shown.lines);
        const int columns = std::min(model.width, shown.columns);
        const bool corner_in_model = rows == shown.lines && columns == shown.columns;
        for (int row = 1; row <= rows; ++row) {
            for (int column = 1; column <= columns; ++column) {
                const std::size_t index = cell_index(model, row, column);
                if (!paint_all && looks_alike(model.cells[index], shown.cells[index])) continue;
                // The corner's trick writes this cell as well, when the corner changes.
                if (corner_in_model && is_corner(shown, row, column + 1) &&
                    (paint_all || !looks_alike(model.cells[index + 1], shown.cells[index + 1])))
                    continue;
                write_cell(w, row, column);
            }
        }
        // Cells left alone because they look alike are taken as the model has them, so the
        // next unchanged redraw is one comparison of the whole screen.
        std::copy_n(model.cells.begin(), cells, shown.cells.begin());
    }
    // Part of the frame never reached the terminal: it shows something in between.
    if (out.cut) shown.known = false;
}

void present_end(const ScreenModel& model, TerminalScreen& shown,
                 const PresentationOptions& options, Frame& out) {
    Writer w{model, shown, options.terminal, false, out};
    // After a banner the cursor stands at column 1 of the row below it; a pending column
    // stays on its row, in the last column.
    reset_and_move_cursor(w, model.cursor_row, model.cursor_column);
    send_cursor_shown(w);
    shown.cursor_hidden = false;
}

void present_end_after_report(const ScreenModel& model, TerminalScreen& shown,
                              const PresentationOptions& options, Frame& out) {
    Writer w{model, shown, options.terminal, false, out};
    send_reset(w);
    send_cursor_shown(w);
    shown.cursor_hidden = false;
}

void present_cursor_at_visible(const ScreenModel& model, TerminalScreen& shown,
                               const PresentationOptions& options, Frame& out) {
    Writer w{model, shown, options.terminal, false, out};
    reset_and_move_cursor(w, model.visible_row, model.visible_column);
    // The caller writes its report here, so afterwards the cursor's place is not known.
    forget_cursor(shown);
}
