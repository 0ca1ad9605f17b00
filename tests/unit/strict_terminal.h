// A strict fake terminal for the presentation's tests. It interprets the sequences a frame
// may contain and refuses whatever relies on luck: a relative move from an unknown place, a
// move off the screen, a control byte shown as a glyph, a write that could scroll (the
// bottom-right cell) or that follows a pending wrap. `shows` tells whether it shows a model.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/code_page_437.h"
#include "services/screen_model.h"

// The PC palette as the terminal receives it, independent of the code under test.
inline constexpr std::array<std::array<int, 3>, 16> RGB = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};
// Indexed by PC colour number, with the 256-colour palette index as the value. Colours coming in
// are therefore searched for by value: 124 sits at position 4, PC red. No entry is below 16, since
// terminals often let users redefine those first sixteen.
inline constexpr std::array<int, 16> NEAREST_256 = {16,  19, 34, 37, 124, 127, 130, 248,
                                                    240, 63, 83, 87, 203, 207, 227, 231};
// ANSI and PC numbering swap the red and blue bits, so ANSI 1 (red) is PC 4 and ANSI 3 (yellow) is
// PC 6. The mapping is its own inverse.
inline constexpr std::array<int, 8> PC_OF_ANSI = {0, 4, 2, 6, 1, 5, 3, 7};

// Keeps the rendition in force when the glyph was written, so a later colour change does not alter
// cells already on the screen.
struct TermCell {
    char32_t glyph = U' ';
    int foreground = -1;  // PC colour numbers; -1 the terminal's default
    int background = -1;
    bool blink = false;
    bool bold = false;
};

// `feed` splits bytes into glyphs and sequences, `control_sequence` and `print` apply them to the
// cells and cursor, and anything refused goes into `faults`. Most faults do not stop the parsing,
// so one frame can record several. Cursor, colours and faults carry over from one `feed` to the
// next.
struct StrictTerminal {
    int columns, lines;
    std::vector<TermCell> cells;
    int row = 1, column = 1;
    // Set by `print` while `column` stays on the last column. Only `go` clears it, so an absolute
    // move is the way to continue without a fault.
    bool lost = false;  // the cursor's place after a write in the last column
    bool cursor_visible = true;
    int foreground = -1, background = -1;
    bool blink = false;
    // No SGR parameter handled here turns this on, as 1 is refused as unexpected. It is set from
    // `EntryTerminal`, for an entry's own bold string.
    bool bold = false;
    // The Linux console's reading of the bright foregrounds: 90-97 are intensity plus 30-37,
    // and the intensity stays through a later 30-37 until 22 or 0.
    bool keeps_intensity = false;
    // Set by 90-97 on any terminal, but read only when `keeps_intensity` is on.
    bool intense = false;
    int bells = 0;
    // Erases (and inserts blanks) in the terminal's default colours, not the background in
    // force: GNU screen, and terminals whose description lacks "bce".
    bool erases_in_default_colours = false;
    // A write in the last column wraps (am): a write in the bottom-right cell scrolls.
    bool wraps = true;
    // In the order they happened. `shows` reports the first one, as later ones may merely follow
    // from it.
    std::vector<std::string> faults;

    StrictTerminal(int columns_, int lines_, bool erases_in_default_colours_ = false)
        : columns(columns_),
          lines(lines_),
          cells(static_cast<std::size_t>(columns_ * lines_)),
          erases_in_default_colours(erases_in_default_colours_) {}

    // The blank takes the colours in force but never the blink or bold, so erasing after a
    // blinking write leaves steady blanks.
    TermCell erased() const {
        if (erases_in_default_colours) return TermCell{};
        return TermCell{U' ', foreground, background, false};
    }

    // Rows and columns count from 1 and are stored row by row: on 80 columns, (2, 1) is index 80.
    // The range is not checked, so callers must pass a place on the screen.
    TermCell& at(int r, int c) {
        return cells[static_cast<std::size_t>((r - 1) * columns + (c - 1))];
    }
    void fault(const std::string& what) { faults.push_back(what); }

    // Reads the colour that follows a 38 or 48 at `p[i]` and leaves `i` on the last parameter
    // used, so the caller's `++i` goes on to the next attribute. Both 38;5;124 and 38;2;170;0;0
    // give PC 4. A colour that is not in the tables is a fault and yields -1, the default colour.
    int colour_from(const std::vector<int>& p, std::size_t& i) {
        if (i + 1 < p.size() && p[i + 1] == 5 && i + 2 < p.size()) {
            const int index = p[i + 2];
            i += 2;
            for (int n = 0; n < 16; ++n)
                if (NEAREST_256[static_cast<std::size_t>(n)] == index) return n;
            fault("256 colour outside the palette");
            return -1;
        }
        if (i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
            const std::array<int, 3> rgb = {p[i + 2], p[i + 3], p[i + 4]};
            i += 4;
            for (int n = 0; n < 16; ++n)
                if (RGB[static_cast<std::size_t>(n)] == rgb) return n;
            fault("24-bit colour outside the palette");
            return -1;
        }
        fault("malformed extended colour");
        return -1;
    }

    // Applies parameters from left to right, so a 0 in the middle undoes what came before it and
    // not what comes after.
    void graphic_rendition(const std::vector<int>& p) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            const int v = p[i];
            if (v == 0) {
                foreground = background = -1;
                blink = false;
                bold = false;
                intense = false;
            } else if (v == 22 && keeps_intensity) {
                intense = false;
                if (foreground >= 8) foreground -= 8;
            } else if (v == 5) {
                blink = true;
            } else if (v == 25) {
                blink = false;
            } else if (v >= 30 && v <= 37) {
                // With `keeps_intensity`, 91 followed by 34 gives 9, bright blue, instead of 1,
                // because the intensity of the 91 is still on.
                foreground = (intense && keeps_intensity ? 8 : 0) +
                             PC_OF_ANSI[static_cast<std::size_t>(v - 30)];
            } else if (v >= 90 && v <= 97) {
                intense = true;
                foreground = 8 + PC_OF_ANSI[static_cast<std::size_t>(v - 90)];
            } else if (v >= 40 && v <= 47) {
                background = PC_OF_ANSI[static_cast<std::size_t>(v - 40)];
            } else if (v == 38) {
                foreground = colour_from(p, i);
            } else if (v == 48) {
                background = colour_from(p, i);
            } else {
                fault("unexpected SGR " + std::to_string(v));
            }
        }
    }

    // Records the fault and returns, so the caller still carries out its move or write.
    void need_place(const char* what) {
        if (lost) fault(std::string(what) + " from an unknown cursor place");
    }

    // All cursor movement by sequence ends here, relative moves included, which is how they get
    // the same bounds check as absolute ones.
    void go(int r, int c) {
        if (r < 1 || r > lines || c < 1 || c > columns) fault("move off the screen");
        row = r;
        column = c;
        lost = false;
    }

    void control_sequence(bool private_mode, const std::vector<int>& p, bool has_parameters,
                          char final) {
        // A missing parameter and an explicit 0 both mean the default, as is usual for cursor
        // sequences: ESC [ H goes to 1, 1 and ESC [ 0 C moves one column.
        const auto param = [&](std::size_t i, int fallback) {
            return i < p.size() && p[i] != 0 ? p[i] : fallback;
        };
        if (private_mode) {
            // Hiding and showing the cursor are the only private sequences accepted, and each must
            // come alone, not in a list of modes.
            if (p.size() == 1 && p[0] == 25 && (final == 'l' || final == 'h'))
                cursor_visible = final == 'h';
            else
                fault("unexpected private sequence");
            return;
        }
        switch (final) {
            case 'H':
                go(param(0, 1), param(1, 1));
                return;
            case 'A':
                need_place("up");
                go(row - param(0, 1), column);
                return;
            case 'B':
                need_place("down");
                go(row + param(0, 1), column);
                return;
            case 'C':
                need_place("forward");
                go(row, column + param(0, 1));
                return;
            case 'D':
                need_place("backward");
                go(row, column - param(0, 1));
                return;
            case 'G':
                need_place("column");
                go(row, param(0, 1));
                return;
            case 'd':
                need_place("row");
                go(param(0, 1), column);
                return;
            case 'm':
                // ESC [ m without parameters means reset, so the empty list is replaced by a
                // single 0.
                graphic_rendition(has_parameters ? p : std::vector<int>{0});
                return;
            case 'J':
                // Only the erase of the whole screen is expected. It leaves the cursor where it
                // is, so it needs no known place and does not clear `lost`.
                if (p.size() != 1 || p[0] != 2) fault("unexpected erase");
                for (TermCell& cell : cells) cell = erased();
                return;
            case '@': {
                need_place("insert");
                const int count = param(0, 1);
                // Runs from the right end so that each cell is read before it is overwritten. On
                // 10 columns, inserting 2 at column 3 moves cells 3-8 to 5-10 and drops the old 9
                // and 10; the next loop blanks 3 and 4.
                for (int c = columns; c >= column + count; --c) at(row, c) = at(row, c - count);
                for (int c = column; c < column + count && c <= columns; ++c) at(row, c) = erased();
                return;
            }
            default:
                fault(std::string("unexpected final byte ") + final);
        }
    }

    // Stores the glyph with the current rendition. In the last column the cursor does not advance,
    // because real terminals differ in where they leave it.
    void print(char32_t glyph) {
        need_place("write");
        if (wraps && row == lines && column == columns) fault("write in the bottom-right cell");
        at(row, column) = TermCell{glyph, foreground, background, blink, bold};
        if (column == columns)
            lost = true;
        else
            ++column;
    }

    // Takes complete sequences only: an escape or glyph cut off at the end of `bytes` is a fault
    // and is not carried over, so a frame must not be split inside one.
    void feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte == 0x1B) {
                if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
                    fault("escape without a control sequence");
                    return;
                }
                i += 2;
                bool private_mode = false;
                if (i < bytes.size() && bytes[i] == '?') {
                    private_mode = true;
                    ++i;
                }
                std::vector<int> p;
                bool has_parameters = false;
                int value = 0;
                bool digits = false;
                while (i < bytes.size() &&
                       (std::isdigit(static_cast<unsigned char>(bytes[i])) || bytes[i] == ';')) {
                    has_parameters = true;
                    if (bytes[i] == ';') {
                        p.push_back(value);
                        value = 0;
                        digits = false;
                    } else {
                        value = value * 10 + (bytes[i] - '0');
                        digits = true;
                    }
                    ++i;
                }
                // The value after the last semicolon is added even when it has no digits, so ESC [
                // 5 ; H gives {5, 0}. With no parameters at all the list stays empty.
                if (has_parameters || digits) p.push_back(value);
                if (i >= bytes.size()) {
                    fault("unfinished control sequence");
                    return;
                }
                control_sequence(private_mode, p, has_parameters, bytes[i]);
                ++i;
            } else if (byte == '\a') {
                ++bells;
                ++i;
            } else if (byte == '\r') {
                need_place("carriage return");
                column = 1;
                ++i;
            } else if (byte < 0x20 || byte == 0x7F) {
                // Bell, carriage return and escape were taken above, so this refuses the rest,
                // line feed and backspace among them.
                fault("control byte " + std::to_string(byte));
                ++i;
            } else if (byte < 0x80) {
                print(byte);
                ++i;
            } else {
                // UTF-8 of the Basic Multilingual Plane.
                const int length = byte >= 0xE0 ? 3 : 2;
                if (i + static_cast<std::size_t>(length) > bytes.size()) {
                    fault("unfinished UTF-8 glyph");
                    return;
                }
                // The lead byte gives its low four or five bits and each following byte six more:
                // E2 96 88 becomes 2, then 0x96, then 0x2588, the full block.
                char32_t code_point = byte & (length == 3 ? 0x0F : 0x1F);
                for (int k = 1; k < length; ++k)
                    code_point =
                        (code_point << 6) |
                        (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0x3F);
                print(code_point);
                i += static_cast<std::size_t>(length);
            }
        }
    }
};

// Code 0 looks the same as a space. Outside printable ASCII the glyph depends on the output
// encoding: without UTF-8, code 0xDB is expected as a question mark.
inline char32_t expected_glyph(std::uint8_t code, bool utf8) {
    if (code == 0) return U' ';
    if (code >= 32 && code <= 126) return code;
    return utf8 ? code_page_437_glyph(code) : U'?';
}

inline bool blank(char32_t glyph) {
    return glyph == U' ';
}

// The terminal shows the model within its size, and the last clear's background beyond.
inline testing::AssertionResult shows(const StrictTerminal& term, const ScreenModel& model,
                                      bool utf8) {
    // Faults come before the cells: a screen that looks right still fails if it was reached by a
    // refused sequence.
    if (!term.faults.empty()) return testing::AssertionFailure() << term.faults.front();
    if (term.cursor_visible) return testing::AssertionFailure() << "the cursor is visible";
    for (int r = 1; r <= term.lines; ++r) {
        for (int c = 1; c <= term.columns; ++c) {
            const TermCell& got =
                term.cells[static_cast<std::size_t>((r - 1) * term.columns + (c - 1))];
            // A terminal larger than the model has cells that the model knows nothing of. They
            // must be blank with the background of the last clear, which catches a margin left
            // unpainted.
            const bool outside = r > model.rows || c > model.width;
            const Cell cell =
                outside ? Cell{BLANK_CODE, model.clear_attribute} : cell_at(model, r, c);
            const char32_t glyph = expected_glyph(cell.code, utf8);
            const bool visible = !blank(glyph);
            // The attribute splits into blink (bit 7), background (bits 4-6) and foreground (bits
            // 0-3), so 0x93 is blinking 3 on 1. On a blank the foreground and blink cannot be seen
            // and may differ. A background still at the default -1 never matches, and bold is not
            // compared.
            if (got.glyph != glyph || got.background != ((cell.attribute >> 4) & 7) ||
                (visible && (got.foreground != (cell.attribute & 15) ||
                             got.blink != ((cell.attribute & 0x80) != 0))))
                return testing::AssertionFailure()
                       << "row " << r << ", column " << c << ": glyph " << int(got.glyph)
                       << " colours " << got.foreground << "/" << got.background
                       << (got.blink ? " blinking" : "") << "; the model has code "
                       << int(cell.code) << " attribute " << int(cell.attribute);
        }
    }
    return testing::AssertionSuccess();
}

inline void expect_terminal_shows(const StrictTerminal& term, const ScreenModel& model, bool utf8) {
    EXPECT_TRUE(shows(term, model, utf8));
}

// A terminal that knows only the strings of one terminfo entry, as ncurses works them out
// for it (the test fills `tokens` through the library), and refuses every other sequence.
// Where the entry's colours are SGR's (`sgr`), an SGR sequence of the parameters those
// terminals share is taken too: several colours in one sequence, and the sixteen SGR
// foregrounds, which the program sends such terminals as it always has.
enum class EntryAction {
    clear,
    move,
    hide_cursor,
    show_cursor,
    reset,
    bold,
    blink,
    foreground,
    background,
    left,
    insert,
    bell,
    carriage_return,
    line_feed,
};

// `foreground` and `background` tokens use `first` alone. The other actions apart from a move
// ignore both numbers.
struct EntryToken {
    EntryAction action;
    int first = 0, second = 0;  // a move's row and column from 0; a colour's number
};

// Wraps a `StrictTerminal` for its cells, cursor and faults, but recognises bytes by looking them
// up in `tokens`. The tokens and the capability fields below must be set before `feed`. The result
// is checked by passing `term` to `shows`.
struct EntryTerminal {
    StrictTerminal term;
    std::vector<std::pair<std::string, EntryToken>> tokens;
    bool sgr = false;
    // Number of colours in the entry. It decides which colour numbers `pc_colour` accepts: 8-15
    // need at least 16, and the palette indexes need 256.
    int colours = -1;
    bool direct = false;
    bool erases_in_current_colours = false;  // bce

    // The inner terminal erases in its default colours, which governs inserted blanks. A full
    // clear goes through `blank_all` and follows `erases_in_current_colours` instead.
    EntryTerminal(int columns, int lines) : term(columns, lines, true) {}

    void add(const std::string& bytes, EntryToken token) {
        if (!bytes.empty()) tokens.emplace_back(bytes, token);
    }

    // The PC colour of an entry's colour number (ANSI's order; 8-15 bright; the 256
    // palette's nearest).
    int pc_colour(int number) {
        // Number 1 gives PC 4, 9 gives 12 when there are 16 colours or more, and 124 gives 4 when
        // there are 256. Anything else is a fault and leaves the default colour.
        if (number >= 0 && number < 8) return PC_OF_ANSI[static_cast<std::size_t>(number)];
        if (number >= 8 && number < 16 && colours >= 16)
            return 8 + PC_OF_ANSI[static_cast<std::size_t>(number - 8)];
        for (int n = 0; n < 16 && colours >= 256; ++n)
            if (NEAREST_256[static_cast<std::size_t>(n)] == number) return n;
        term.fault("colour " + std::to_string(number) + " outside the palette");
        return -1;
    }

    void blank_all() {
        for (TermCell& cell : term.cells)
            cell = erases_in_current_colours
                       ? TermCell{U' ', term.foreground, term.background, false, false}
                       : TermCell{};
    }

    void scroll_up() {
        // Goes from the top down, so each row is copied from the one below before that one is
        // replaced. The cursor does not move.
        for (int r = 1; r < term.lines; ++r)
            for (int c = 1; c <= term.columns; ++c) term.at(r, c) = term.at(r + 1, c);
        for (int c = 1; c <= term.columns; ++c) term.at(term.lines, c) = TermCell{};
    }

    void act(const EntryToken& token) {
        switch (token.action) {
            case EntryAction::clear:
                blank_all();
                term.go(1, 1);
                return;
            case EntryAction::move:
                // Token positions count from 0, as terminfo's cursor addressing does, while the
                // cells count from 1.
                term.go(token.first + 1, token.second + 1);
                return;
            case EntryAction::hide_cursor:
                term.cursor_visible = false;
                return;
            case EntryAction::show_cursor:
                term.cursor_visible = true;
                return;
            case EntryAction::reset:
                term.foreground = term.background = -1;
                term.bold = term.blink = term.intense = false;
                return;
            case EntryAction::bold:
                term.bold = true;
                return;
            case EntryAction::blink:
                term.blink = true;
                return;
            case EntryAction::foreground:
                term.foreground = pc_colour(token.first);
                return;
            case EntryAction::background:
                term.background = pc_colour(token.first);
                return;
            case EntryAction::left:
                term.need_place("left");
                term.go(term.row, term.column - 1);
                return;
            case EntryAction::insert:
                // Without parameters the count defaults to 1, so each insert string shifts the
                // rest of the row by one cell.
                term.control_sequence(false, {}, false, '@');
                return;
            case EntryAction::bell:
                ++term.bells;
                return;
            case EntryAction::carriage_return:
                term.need_place("carriage return");
                term.column = 1;
                return;
            case EntryAction::line_feed:
                term.need_place("line feed");
                // Moves down and keeps the column, with no return to column 1. On the last line it
                // scrolls instead of recording a fault, unlike a move off the screen.
                if (term.row == term.lines)
                    scroll_up();
                else
                    ++term.row;
                return;
        }
    }

    // An SGR sequence of the shared parameters at `bytes[i]`; its length, 0 if none.
    std::size_t sgr_sequence(std::string_view bytes, std::size_t i) {
        // Returning 0 here or below consumes nothing, and `feed` then treats the bytes as plain
        // input, where the escape is refused.
        if (!sgr || bytes.substr(i, 2) != "\x1b[") return 0;
        std::size_t end = i + 2;
        std::vector<int> p;
        int value = 0;
        bool any = false;
        while (end < bytes.size() &&
               (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) {
            if (bytes[end] == ';') {
                p.push_back(value);
                value = 0;
            } else {
                value = value * 10 + (bytes[end] - '0');
            }
            any = true;
            ++end;
        }
        if (end >= bytes.size() || bytes[end] != 'm') return 0;
        if (any) p.push_back(value);
        // This pass only checks that the entry has the kind of colour being sent. The rendition is
        // applied afterwards, even when a fault was recorded.
        for (std::size_t k = 0; k < p.size(); ++k) {
            const int v = p[k];
            const bool extended = v == 38 || v == 48;
            if (extended && k + 1 < p.size() && p[k + 1] == 5 && colours < 256)
                term.fault("256 colours sent to an entry of " + std::to_string(colours));
            if (extended && k + 1 < p.size() && p[k + 1] == 2 && !direct)
                term.fault("direct colour sent to an entry without it");
            // Steps over the colour's own numbers: two for 38;5;n and four for 38;2;r;g;b, with
            // the loop adding one more. Otherwise the index in 38;5;48 would be read as the start
            // of a background.
            if (extended) k += k + 1 < p.size() && p[k + 1] == 2 ? 4 : 2;
        }
        term.graphic_rendition(any ? p : std::vector<int>{0});
        return end + 1 - i;
    }

    void feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const EntryToken* best = nullptr;
            std::size_t best_length = 0;
            // The longest string wins, since one string of an entry may be the beginning of
            // another. Between equal strings the one added first is kept.
            for (const auto& [text, token] : tokens)
                if (text.size() > best_length && bytes.substr(i, text.size()) == text) {
                    best = &token;
                    best_length = text.size();
                }
            if (best != nullptr) {
                act(*best);
                i += best_length;
                continue;
            }
            // Tried only after the entry's strings, so an SGR sequence that is itself one of them
            // acts through its token.
            if (const std::size_t length = sgr_sequence(bytes, i); length > 0) {
                i += length;
                continue;
            }
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (byte < 0x20 || byte == 0x7F) {
                std::string shown;
                // Makes up to 12 bytes readable in the message: escape becomes \E and other
                // control bytes take caret form, as 13 + 64 = 77 turns a carriage return into ^M.
                for (const char c : bytes.substr(i, 12))
                    shown += c == '\x1b' ? std::string("\\E")
                             : static_cast<unsigned char>(c) < 0x20
                                 ? "^" + std::string(1, static_cast<char>(c + 64))
                                 : std::string(1, c);
                term.fault("bytes of no string of the entry at " + std::to_string(i) + ": " +
                           shown);
                // The length of an unknown sequence cannot be told, so the rest of the input is
                // dropped instead of being printed as stray glyphs.
                return;
            }
            if (byte < 0x80) {
                term.print(byte);
                ++i;
                continue;
            }
            const int length = byte >= 0xE0 ? 3 : 2;
            char32_t code_point = byte & (length == 3 ? 0x0F : 0x1F);
            for (int k = 1; k < length && i + static_cast<std::size_t>(k) < bytes.size(); ++k)
                code_point =
                    (code_point << 6) |
                    (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0x3F);
            // Goes through the strict `print`, so a write after the last column or in the
            // bottom-right cell is a fault here too.
            term.print(code_point);
            i += static_cast<std::size_t>(length);
        }
    }
};
