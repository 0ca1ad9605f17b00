#include "services/presentation.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "banner_layout.h"
#include "services/code_page_437.h"
#include "strict_terminal.h"

namespace {

// ---- Models -------------------------------------------------------------------------------

// The banner's segments written into the model, each line ended as the banner ends it.
void write_banner(ScreenModel& model, int row, int column, int colour) {
    for (const PlacedSegment& segment : placed_banner(row, column, colour)) {
        if (segment.starts_line) model_set_cursor(model, segment.row, segment.column);
        model_set_colours(model, segment.colour, LAYOUT_BACKGROUND);
        model_write_text(model, segment.text);
        if (segment.ends_line) model_line_end(model);
    }
}

TerminalScreen terminal_of(int columns, int lines) {
    TerminalScreen shown;
    shown.columns = columns;
    shown.lines = lines;
    return shown;
}

std::string text_of(const Frame& out) {
    EXPECT_FALSE(out.cut);
    return std::string(frame_bytes(out));
}

std::string frame(const ScreenModel& model, TerminalScreen& shown,
                  PresentationOptions options = {}) {
    Frame out;
    present_frame(model, shown, options, out);
    return text_of(out);
}

std::string end_frame(const ScreenModel& model, TerminalScreen& shown) {
    Frame out;
    present_end(model, shown, PresentationOptions{}, out);
    return text_of(out);
}

// A model cleared and presented, so that the next frame shows only what follows.
struct Presented {
    ScreenModel model = make_screen_model(80, 25);
    TerminalScreen shown = terminal_of(80, 25);
    StrictTerminal term{80, 25};
    PresentationOptions options;

    Presented() {
        model_clear(model);
        term.feed(frame(model, shown, options));
    }
    std::string next() {
        std::string out = frame(model, shown, options);
        term.feed(out);
        return out;
    }
};

// ---- Tests ----------------------------------------------------------------------------

TEST(PresentationFrame, AClearAndOneBannerInEachColourMode) {
    const std::string start = "\x1b[?25l";
    const std::string banner_16 =
        "\x1b[2;3H\x1b[90mLamplight Commons"
        "\x1b[3;3H\x1b[94mNorvale's \x1b[97m#1 \x1b[94mChristian BBS"
        "\x1b[4;3H\x1b[90m(\x1b[92m555\x1b[90m)\x1b[92m555-0187";
    const std::string banner_256 =
        "\x1b[2;3H\x1b[38;5;240mLamplight Commons"
        "\x1b[3;3H\x1b[38;5;63mNorvale's \x1b[38;5;231m#1 \x1b[38;5;63mChristian BBS"
        "\x1b[4;3H\x1b[38;5;240m(\x1b[38;5;83m555\x1b[38;5;240m)\x1b[38;5;83m555-0187";
    const std::string banner_24 =
        "\x1b[2;3H\x1b[38;2;85;85;85mLamplight Commons"
        "\x1b[3;3H\x1b[38;2;85;85;255mNorvale's \x1b[38;2;255;255;255m#1 "
        "\x1b[38;2;85;85;255mChristian BBS"
        "\x1b[4;3H\x1b[38;2;85;85;85m(\x1b[38;2;85;255;85m555\x1b[38;2;85;85;85m)"
        "\x1b[38;2;85;255;85m555-0187";
    const struct {
        ColourMode mode;
        std::string expected;
    } cases[] = {
        {ColourMode::sixteen, start + "\x1b[0;37;40m\x1b[2J" + banner_16},
        {ColourMode::palette_256, start + "\x1b[0;38;5;248;48;5;16m\x1b[2J" + banner_256},
        {ColourMode::true_colour, start + "\x1b[0;38;2;170;170;170;48;2;0;0;0m\x1b[2J" + banner_24},
    };
    for (const auto& c : cases) {
        ScreenModel model = make_screen_model(80, 25);
        model_clear(model);
        write_banner(model, 2, 3, 8);
        TerminalScreen shown = terminal_of(80, 25);
        StrictTerminal term(80, 25);
        const std::string out = frame(model, shown, {{c.mode}, true});
        EXPECT_EQ(out, c.expected);
        term.feed(out);
        expect_terminal_shows(term, model, true);
    }
}

TEST(PresentationFrame, AnUnchangedRedrawAppendsNothing) {
    Presented p;
    write_banner(p.model, 15, 27, 8);
    EXPECT_FALSE(p.next().empty());
    EXPECT_EQ(p.next(), "");
    write_banner(p.model, 15, 27, 8);  // the same banner drawn again
    EXPECT_EQ(p.next(), "");
    expect_terminal_shows(p.term, p.model, true);
}

TEST(PresentationFrame, OneChangedCellIsOneMoveOneColourOneGlyph) {
    Presented p;
    model_set_colours(p.model, 14, 1);
    model_set_cursor(p.model, 5, 10);
    model_write_text(p.model, "X");
    EXPECT_EQ(p.next(), "\x1b[5;10H\x1b[93;44mX");
    expect_terminal_shows(p.term, p.model, true);
}

TEST(PresentationFrame, ColourSequencesSendOnlyWhatChanged) {
    // Each step writes one cell just right of the last, so only colours go out.
    const struct {
        int foreground, background;
        std::string colours;
    } steps[] = {
        {12, 0, "\x1b[91m"},       {28, 0, "\x1b[5m"}, {12, 0, "\x1b[25m"}, {28, 3, "\x1b[46;5m"},
        {10, 1, "\x1b[92;44;25m"}, {10, 1, ""},        {2, 1, "\x1b[32m"},
    };
    Presented p;
    model_set_cursor(p.model, 1, 1);
    model_write_text(p.model, "A");
    EXPECT_EQ(p.next(), "\x1b[1HA");
    for (const auto& step : steps) {
        model_set_colours(p.model, step.foreground, step.background);
        model_write_text(p.model, "x");
        EXPECT_EQ(p.next(), step.colours + "x") << step.foreground << "/" << step.background;
    }
    expect_terminal_shows(p.term, p.model, true);
}

// The Linux console keeps a bright foreground's intensity through a later dark colour:
// the fourth placement's name, brown after the bright white "#1" and dark grey of the
// third, would show yellow there unless the intensity is reset.
TEST(PresentationFrame, ADarkColourAfterABrightOneOnTheLinuxConsole) {
    const struct {
        ColourMode mode;
        bool shown_right;
    } cases[] = {{ColourMode::sixteen, false}, {ColourMode::sixteen_by_intensity, true}};
    for (const auto& c : cases) {
        ScreenModel model = make_screen_model(80, 25);
        TerminalScreen shown = terminal_of(80, 25);
        StrictTerminal term(80, 25);
        term.keeps_intensity = true;
        for (const auto& [row, column, colour] : {std::tuple{1, 39, 11}, std::tuple{15, 3, 6}}) {
            model_clear(model);
            write_banner(model, row, column, colour);
            term.feed(frame(model, shown, {{c.mode}, true}));
        }
        EXPECT_EQ(shows(term, model, true), c.shown_right) << static_cast<int>(c.mode);
    }
}

TEST(PresentationFrame, ColoursAfterTheyAreUnknownStartWithAReset) {
    Presented p;
    p.term.feed(end_frame(p.model, p.shown));
    model_set_colours(p.model, 7, 0);  // the colours of the clear: unknown after the end
    model_set_cursor(p.model, 2, 2);
    model_write_text(p.model, "a");
    EXPECT_EQ(p.next(), "\x1b[?25l\x1b[2;2H\x1b[0;37;40ma");
    expect_terminal_shows(p.term, p.model, true);
}

// A move is "\x1b[row;columnH", seven bytes on row 3 here; unchanged cells between two
// written ones are written again instead when that is shorter and they show the same in
// the colours in force.
TEST(PresentationMoves, AdjacentCellsNeedNoMoveAndShortGapsAreRewritten) {
    const struct {
        const char* what;
        int second_column;  // "AB" at column 3, then "CD" here
        std::uint8_t gap_attribute;
        std::string expected;
    } cases[] = {
        {"adjacent", 5, 0x07, "\x1b[3;3HABCD"},
        {"a gap of six blanks", 11, 0x07, "\x1b[3;3HAB      CD"},
        {"a gap of seven blanks", 12, 0x07, "\x1b[3;3HAB\x1b[3;12HCD"},
        {"blanks of another foreground on the same background", 8, 0x0C, "\x1b[3;3HAB   CD"},
        {"blanks of another background", 8, 0x17, "\x1b[3;3H\x1b[40mAB\x1b[3;8HCD"},
    };
    for (const auto& c : cases) {
        Presented p;
        for (int column = 5; column < c.second_column; ++column)
            cell_at(p.model, 3, column) = Cell{BLANK_CODE, c.gap_attribute};
        if (c.gap_attribute != 0x07) p.next();
        model_set_colours(p.model, 7, 0);
        model_set_cursor(p.model, 3, 3);
        model_write_text(p.model, "AB");
        model_set_cursor(p.model, 3, c.second_column);
        model_write_text(p.model, "CD");
        EXPECT_EQ(p.next(), c.expected) << c.what;
        expect_terminal_shows(p.term, p.model, true);
    }
}

// A write in the last column leaves the cursor in a pending wrap on some terminals and on
// the next row on others: the next cell is reached by a move, never by rewriting the
// cells before it.
TEST(PresentationMoves, AfterTheLastColumnOnlyAMoveFollows) {
    Presented p;
    model_set_cursor(p.model, 3, 79);
    model_write_text(p.model, "ab");  // ends in column 80: the column is pending
    model_set_cursor(p.model, 4, 2);  // column 1 of row 4 stays blank
    model_write_text(p.model, "c");
    EXPECT_EQ(p.next(), "\x1b[3;79Hab\x1b[4;2Hc");
    expect_terminal_shows(p.term, p.model, true);
}

TEST(PresentationSize, ASmallTerminalShowsTheTopLeftAndNothingElse) {
    ScreenModel model = make_screen_model(80, 25);
    model_set_colours(model, 7, 1);
    model_clear(model);
    write_banner(model, 4, 10, 3);  // crosses the right edge and the bottom line
    model_set_colours(model, 14, 4);
    model_set_cursor(model, 5, 15);
    model_write_text(model, "corner!");  // fills row 5 past column 20, the bottom-right
    TerminalScreen shown = terminal_of(20, 5);
    StrictTerminal term(20, 5);
    term.feed(frame(model, shown));
    expect_terminal_shows(term, model, true);
    EXPECT_EQ(frame(model, shown), "");
}

TEST(PresentationSize, TheBottomRightCellIsPushedInWithoutAWriteThere) {
    Presented p;
    model_set_colours(p.model, 10, 0);
    model_set_cursor(p.model, 25, 79);
    model_write_text(p.model, "yz");
    EXPECT_EQ(p.next(), "\x1b[25;79H\x1b[92mz\x1b[D\x1b[@y");
    expect_terminal_shows(p.term, p.model, true);
    model_set_cursor(p.model, 25, 80);
    model_write_text(p.model, "Z");  // only the corner changes: its neighbour is rewritten
    EXPECT_EQ(p.next(), "\x1b[25;79HZ\x1b[D\x1b[@y");
    expect_terminal_shows(p.term, p.model, true);
}

// A terminal one column wider than the model has its bottom-right cell outside the model:
// the model's last cell on the terminal's last line is an ordinary one.
TEST(PresentationSize, OneColumnWiderThanTheModelTheLastLineIsWrittenPlainly) {
    const struct {
        int width, rows;     // the model
        int columns, lines;  // the terminal
        std::string expected;
    } cases[] = {
        {80, 25, 81, 25, "\x1b[25;80Hx"},
        {40, 25, 41, 10, "\x1b[10;40Hx"},  // row 11 of the model changes too, unseen
        {80, 50, 81, 50, "\x1b[50;80Hx"},
    };
    for (const auto& c : cases) {
        ScreenModel model = make_screen_model(c.width, c.rows);
        model_clear(model);
        TerminalScreen shown = terminal_of(c.columns, c.lines);
        StrictTerminal term(c.columns, c.lines);
        term.feed(frame(model, shown));
        cell_at(model, c.lines, c.width) = Cell{'x', START_ATTRIBUTE};
        if (c.lines < c.rows) cell_at(model, c.lines + 1, 1) = Cell{'y', START_ATTRIBUTE};
        const std::string out = frame(model, shown);
        EXPECT_EQ(out, c.expected) << c.columns << "x" << c.lines;
        term.feed(out);
        expect_terminal_shows(term, model, true);
    }
}

TEST(PresentationSize, AResizeOrAContinueRepaintsEverything) {
    ScreenModel model = make_screen_model(80, 25);
    model_set_colours(model, 7, 2);
    model_clear(model);
    write_banner(model, 20, 50, 5);
    TerminalScreen shown = terminal_of(60, 21);
    {
        StrictTerminal term(60, 21);
        term.feed(frame(model, shown));
        expect_terminal_shows(term, model, true);
    }
    for (const auto& [columns, lines] :
         {std::pair{100, 30}, std::pair{80, 25}, std::pair{80, 25}}) {
        shown.columns = columns;
        shown.lines = lines;
        shown.known = false;
        StrictTerminal term(columns, lines);  // whatever it showed before is gone
        term.cells.assign(term.cells.size(), TermCell{U'#', 1, 1, false});
        const std::string out = frame(model, shown);
        EXPECT_EQ(out.rfind("\x1b[?25l\x1b[0;37;42m\x1b[2J", 0), 0u) << columns << "x" << lines;
        term.cursor_visible = false;
        term.feed(out);
        expect_terminal_shows(term, model, true);
    }
}

// A model on a larger terminal, cleared again: the terminal beyond the model shows the
// clear's background too. One erase does it where the erase is trusted; elsewhere what
// lies beyond the model is painted, only when its colour changes.
TEST(PresentationFrame, AClearBlanksTheWholeTerminalInItsBackground) {
    const std::string banner_blanks = "\x1b[20;50H" + std::string(17, ' ') + "\x1b[21;50H" +
                                      std::string(26, ' ') + "\x1b[22;50H" + std::string(13, ' ');
    const struct {
        bool erase_fills_background;
        std::string same_background;  // a clear in the colours of the last one
        std::string new_background;   // the start of a clear in another background
    } cases[] = {
        {true, "\x1b[91m\x1b[2J", "\x1b[36;45m\x1b[2J"},
        {false, banner_blanks, "\x1b[1;81H\x1b[36;45m   \x1b[2;81H"},
    };
    for (const auto& c : cases) {
        const PresentationOptions options{{ColourMode::sixteen, c.erase_fills_background}, true};
        ScreenModel model = make_screen_model(80, 25);
        model_set_colours(model, 12, 0);
        model_clear(model);
        write_banner(model, 20, 50, 9);
        TerminalScreen shown = terminal_of(83, 27);
        StrictTerminal term(83, 27, !c.erase_fills_background);
        term.feed(frame(model, shown, options));
        expect_terminal_shows(term, model, true);
        model_set_colours(model, 12, 0);
        model_clear(model);
        std::string out = frame(model, shown, options);
        EXPECT_EQ(out, c.same_background);
        term.feed(out);
        expect_terminal_shows(term, model, true);
        model_set_colours(model, 3, 5);
        model_clear(model);
        model_set_cursor(model, 1, 1);
        model_write_text(model, "x");
        out = frame(model, shown, options);
        EXPECT_EQ(out.rfind(c.new_background, 0), 0u) << out.substr(0, 40);
        term.feed(out);
        expect_terminal_shows(term, model, true);
    }
    // Trusting the erase where it leaves the terminal's default colours would show them.
    ScreenModel model = make_screen_model(80, 25);
    model_clear(model);
    TerminalScreen shown = terminal_of(83, 27);
    StrictTerminal term(83, 27, true);
    term.feed(frame(model, shown));
    EXPECT_FALSE(shows(term, model, true));
}

// A frame larger than its storage (the repaint of a large terminal) goes out in parts,
// each ending between two sequences; a placement's frame goes out whole, in one part.
TEST(PresentationFrame, ALargeFrameGoesOutInPartsCutOnlyBetweenSequences) {
    ScreenModel model = make_screen_model(80, 50);
    model_set_colours(model, 7, 0);
    model_clear(model);
    // Colours that change at every cell, glyphs of three bytes of UTF-8.
    constexpr std::array<std::uint8_t, 2> ATTRIBUTES = {0xFF, 0x57};
    for (int row = 1; row <= 50; ++row)
        for (int column = 1; column <= 80; ++column)
            cell_at(model, row, column) =
                Cell{static_cast<std::uint8_t>(1 + (row + column) % 31),
                     ATTRIBUTES[static_cast<std::size_t>((row + column) % 2)]};
    const struct {
        int columns, lines;
        bool erase_fills_background;
    } cases[] = {{80, 50, true}, {400, 150, false}, {401, 151, false}};
    for (const auto& c : cases) {
        struct : FrameSender {
            std::vector<std::string> parts;
            std::size_t send(std::string_view bytes) override {
                parts.emplace_back(bytes);
                return bytes.size();
            }
        } sender;
        std::vector<std::string>& parts = sender.parts;
        Frame out;
        out.sender = &sender;
        TerminalScreen shown = terminal_of(c.columns, c.lines);
        const PresentationOptions options{{ColourMode::true_colour, c.erase_fills_background},
                                          true};
        present_frame(model, shown, options, out);
        present_end(model, shown, PresentationOptions{}, out);
        EXPECT_FALSE(out.cut);
        parts.emplace_back(frame_bytes(out));
        std::size_t total = 0;
        for (const std::string& part : parts) total += part.size();
        EXPECT_GT(total, 80u * 50u * 35u);  // about 38 bytes a cell
        StrictTerminal term(c.columns, c.lines, !c.erase_fills_background);
        for (const std::string& part : parts) {
            EXPECT_LE(part.size(), FRAME_CAPACITY);
            StrictTerminal alone(c.columns, c.lines);  // a part parses on its own
            alone.lost = true;
            alone.feed(part);
            for (const std::string& fault : alone.faults)
                EXPECT_EQ(fault.find("unfinished"), std::string::npos) << fault;
            term.feed(part);
        }
        term.cursor_visible = false;  // the end shows it; the cells are what is checked
        const bool painted_whole = c.erase_fills_background || c.columns <= 400;
        EXPECT_EQ(shows(term, model, true), painted_whole) << c.columns << "x" << c.lines;
    }
    // The first placement in 24-bit colour: one part, sent by whoever built it.
    ScreenModel placement = make_screen_model(80, 25);
    model_clear(placement);
    write_banner(placement, 15, 27, 8);
    struct : FrameSender {
        std::size_t send(std::string_view) override {
            ADD_FAILURE() << "a placement's frame was sent in parts";
            return 0;
        }
    } refusing;
    Frame out;
    out.sender = &refusing;
    TerminalScreen shown = terminal_of(80, 25);
    present_frame(placement, shown, {{ColourMode::true_colour, false}, true}, out);
    EXPECT_FALSE(out.cut);
    EXPECT_GT(out.size, 200u);
}

// A part that the terminal takes only in some: the frame keeps the rest, takes nothing
// more, and the terminal counts as unknown; the rest sent, the next frame presents
// everything again.
TEST(PresentationFrame, AFrameCutShortIsFinishedAndThenRepainted) {
    ScreenModel model = make_screen_model(80, 50);
    model_clear(model);
    for (int row = 1; row <= 50; ++row)
        for (int column = 1; column <= 80; ++column)
            cell_at(model, row, column) = Cell{static_cast<std::uint8_t>(200 + row % 50),
                                               static_cast<std::uint8_t>(row + column)};
    std::string received;  // what the terminal took, in order
    const PresentationOptions options{{ColourMode::true_colour, false}, true};
    TerminalScreen shown = terminal_of(300, 100);
    struct Terminal : FrameSender {
        std::string& received;
        bool takes_some = true;
        explicit Terminal(std::string& into) : received(into) {}
        std::size_t send(std::string_view bytes) override {
            // Some: inside a sequence, most likely.
            const std::size_t taken = takes_some ? bytes.size() / 3 + 1 : bytes.size();
            received.append(bytes.substr(0, taken));
            return taken;
        }
    } terminal(received);
    Frame out;
    out.sender = &terminal;
    present_frame(model, shown, options, out);
    EXPECT_TRUE(out.cut);
    EXPECT_FALSE(shown.known);
    const std::string rest(frame_bytes(out));
    EXPECT_LT(rest.size(), FRAME_CAPACITY);
    frame_clear(out);
    model_set_cursor(model, 1, 1);
    model_write_text(model, "after");
    terminal.takes_some = false;
    received += rest;
    present_frame(model, shown, options, out);
    EXPECT_FALSE(out.cut);
    EXPECT_TRUE(shown.known);
    received += frame_bytes(out);
    StrictTerminal term(300, 100, true);
    term.feed(received);
    expect_terminal_shows(term, model, true);
}

TEST(PresentationFrame, AWrittenCodeSevenRingsTheBellOnceAFrame) {
    Presented p;
    model_write_text(p.model, "\a");
    EXPECT_EQ(p.next(), "\a");
    model_write_text(p.model, "\a\a");
    model_set_cursor(p.model, 2, 2);
    model_write_text(p.model, "x\a");
    EXPECT_EQ(p.next(), "\a\x1b[2;2Hx");
    EXPECT_EQ(p.next(), "");
    p.shown.known = false;  // a repaint does not ring it again
    EXPECT_EQ(p.next().find('\a'), std::string::npos);
    EXPECT_EQ(p.term.bells, 2);
    expect_terminal_shows(p.term, p.model, true);
}

// ---- Terminals that erase in their own default colours --------------------------------

constexpr PresentationOptions WITHOUT_ERASE{{ColourMode::sixteen, false}, true};

TEST(PresentationWithoutErase, ARepaintWritesEveryCellInTheClearingColours) {
    ScreenModel model = make_screen_model(80, 25);
    model_clear(model);
    cell_at(model, 1, 2) = Cell{'x', 0x0E};
    const struct {
        PresentationOptions options;
        std::string expected;
    } cases[] = {
        {{}, "\x1b[?25l\x1b[0;37;40m\x1b[2J\x1b[1;2H\x1b[93mx"},
        // Every cell of the 4x3 terminal, the corner pushed in from its left.
        {WITHOUT_ERASE,
         "\x1b[?25l\x1b[0;37;40m\x1b[2J\x1b[1H \x1b[93mx  \x1b[2H    \x1b[3H   "
         "\x1b[D\x1b[@ "},
    };
    for (const auto& c : cases) {
        TerminalScreen shown = terminal_of(4, 3);
        const std::string out = frame(model, shown, c.options);
        EXPECT_EQ(out, c.expected);
        StrictTerminal term(4, 3, true);
        term.feed(out);
        EXPECT_EQ(shows(term, model, true), !c.options.terminal.erase_fills_background);
    }
}

TEST(PresentationWithoutErase, AClearIsShownAsTheCellsItChanged) {
    ScreenModel model = make_screen_model(80, 25);
    TerminalScreen shown = terminal_of(80, 25);
    StrictTerminal term(80, 25, true);
    model_set_colours(model, 12, 0);
    model_clear(model);
    write_banner(model, 2, 3, 8);
    term.feed(frame(model, shown, WITHOUT_ERASE));
    expect_terminal_shows(term, model, true);
    model_set_colours(model, 12, 0);
    model_clear(model);
    write_banner(model, 3, 6, 1);
    const std::string out = frame(model, shown, WITHOUT_ERASE);
    // Row 2 blanked; rows 3 and 4 partly written over and their leftovers blanked; row 5
    // written; no erase and no colour change for the blanks.
    EXPECT_EQ(out,
              "\x1b[2;3H                 "
              "\x1b[3;3H   \x1b[34mLamplight Commons      "
              "\x1b[4;3H   \x1b[32mNorvale's \x1b[97m#1 \x1b[32mChristian BBS"
              "\x1b[5;6H\x1b[90m(\x1b[36m555\x1b[90m)\x1b[36m555-0187");
    term.feed(out);
    expect_terminal_shows(term, model, true);
}

TEST(PresentationGlyphs, CodePagePicturesInUtf8OrAQuestionMark) {
    const struct {
        std::uint8_t code;
        std::string utf8;
    } cases[] = {
        {0, " "},
        {1, "\xE2\x98\xBA"},
        {7, "\xE2\x80\xA2"},
        {10, "\xE2\x97\x99"},
        {27, "\xE2\x86\x90"},
        {65, "A"},
        {126, "~"},
        {127, "\xE2\x8C\x82"},
        {128, "\xC3\x87"},
        {219, "\xE2\x96\x88"},
        {255, "\xC2\xA0"},
    };
    for (const bool utf8 : {true, false}) {
        for (const auto& c : cases) {
            Presented p;
            p.options.utf8 = utf8;
            cell_at(p.model, 2, 2) = Cell{c.code, 0x1E};  // control codes too, set directly
            const bool shown_as_itself = c.code == 0 || (c.code >= 32 && c.code <= 126);
            const std::string glyph = utf8 || shown_as_itself ? c.utf8 : "?";
            EXPECT_EQ(p.next(), "\x1b[2;2H\x1b[93;44m" + glyph) << int(c.code) << " utf8 " << utf8;
        }
    }
}

TEST(PresentationGlyphs, EveryCodeReachesTheTerminalAsAPictureNeverAsAControl) {
    for (const bool utf8 : {true, false}) {
        Presented p;
        p.options.utf8 = utf8;
        for (int code = 0; code < 256; ++code)
            cell_at(p.model, 1 + code / 64, 1 + code % 64) =
                Cell{static_cast<std::uint8_t>(code), 0x1F};
        const std::string out = p.next();
        if (!utf8) {
            for (const char byte : out) EXPECT_LT(static_cast<unsigned char>(byte), 0x80);
        }
        expect_terminal_shows(p.term, p.model, utf8);
    }
}

TEST(PresentationColours, TheNearestOfThe256IsTheClosestByDistance) {
    // The 256 palette beyond the sixteen themed colours: a 6x6x6 cube, then 24 greys.
    const auto rgb_of = [](int index) -> std::array<int, 3> {
        if (index >= 232) {
            const int grey = 8 + 10 * (index - 232);
            return {grey, grey, grey};
        }
        const int levels[] = {0, 95, 135, 175, 215, 255};
        const int cube = index - 16;
        return {levels[cube / 36], levels[cube / 6 % 6], levels[cube % 6]};
    };
    const auto nearest = [&](int colour) {
        const auto distance_to = [&](int index) {
            const auto candidate = rgb_of(index);
            long distance = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                const long d = candidate[k] - RGB[static_cast<std::size_t>(colour)][k];
                distance += d * d;
            }
            return distance;
        };
        int best = 16;
        for (int index = 17; index < 256; ++index)
            if (distance_to(index) < distance_to(best)) best = index;
        for (int index = 16; index < 256; ++index)
            EXPECT_TRUE(index == best || distance_to(index) > distance_to(best))
                << "colour " << colour << " is as near to " << index << " as to " << best;
        return best;
    };
    for (int colour = 0; colour < 16; ++colour) {
        // What the first frame sends: the clear's colours, from unknown ones.
        ScreenModel model = make_screen_model(80, 25);
        model_set_colours(model, colour, colour % 8);
        model_clear(model);
        TerminalScreen shown = terminal_of(80, 25);
        const std::string expected = "\x1b[0;38;5;" + std::to_string(nearest(colour)) + ";48;5;" +
                                     std::to_string(nearest(colour % 8)) + "m";
        EXPECT_NE(frame(model, shown, {{ColourMode::palette_256}, true}).find(expected),
                  std::string::npos)
            << "colour " << colour;
    }
}

TEST(PresentationEnd, ColoursResetCursorBelowTheBannerAndShown) {
    Presented p;
    write_banner(p.model, 15, 27, 8);
    p.next();  // the cursor stands after the telephone number, at (17, 40)
    const std::string end = end_frame(p.model, p.shown);
    EXPECT_EQ(end, "\x1b[0m\x1b[18H\x1b[?25h");
    p.term.feed(end);
    EXPECT_TRUE(p.term.faults.empty());
    EXPECT_EQ(p.term.row, 18);
    EXPECT_EQ(p.term.column, 1);
    EXPECT_TRUE(p.term.cursor_visible);
}

TEST(PresentationEnd, ThePlaceIsClampedToTheModelAndTheTerminal) {
    const struct {
        int columns, lines;
        int row, column;  // the logical cursor; 81 is a pending column
        int end_row, end_column;
    } cases[] = {
        {80, 25, 5, 81, 5, 80},
        {20, 5, 24, 1, 5, 1},
        {20, 5, 3, 81, 3, 20},
        {100, 40, 25, 81, 25, 80},
    };
    for (const auto& c : cases) {
        ScreenModel model = make_screen_model(80, 25);
        model_clear(model);
        model.cursor_row = c.row;
        model.cursor_column = c.column;
        TerminalScreen shown = terminal_of(c.columns, c.lines);
        StrictTerminal term(c.columns, c.lines);
        term.feed(frame(model, shown));
        term.feed(end_frame(model, shown));
        EXPECT_TRUE(term.faults.empty());
        EXPECT_EQ(term.row, c.end_row);
        EXPECT_EQ(term.column, c.end_column);
        EXPECT_TRUE(term.cursor_visible);
    }
}

TEST(PresentationEnd, TheReportPlaceIsTheVisibleCursorInResetColours) {
    Presented p;
    model_set_colours(p.model, 12, 0);
    model_set_cursor(p.model, 7, 70);
    model_write_text(p.model, "short");  // the visible cursor stays where it was set
    p.next();
    Frame report_place;
    present_cursor_at_visible(p.model, p.shown, PresentationOptions{}, report_place);
    const std::string out = text_of(report_place);
    p.term.feed(out);
    EXPECT_EQ(out.rfind("\x1b[0m", 0), 0u);
    EXPECT_TRUE(p.term.faults.empty());
    EXPECT_EQ(p.term.row, 7);
    EXPECT_EQ(p.term.column, 70);
    EXPECT_EQ(p.term.foreground, -1);
    // The report is written there, so the next move is an absolute one.
    EXPECT_EQ(end_frame(p.model, p.shown), "\x1b[0m\x1b[7;75H\x1b[?25h");
}

// Random screen work on terminals of many sizes, in each colour mode, on terminals that
// erase in the colours in force and on those that erase in their own default colours.
TEST(PresentationFrame, RandomScreenWorkKeepsTheTerminalEqualToTheModel) {
    const struct {
        int width, rows;     // the model
        int columns, lines;  // the terminal
    } sizes[] = {
        {80, 25, 80, 25}, {80, 25, 20, 5},  {80, 25, 100, 30}, {80, 25, 80, 24}, {80, 25, 79, 26},
        {80, 25, 81, 25}, {80, 25, 81, 24}, {40, 25, 41, 10},  {80, 43, 80, 43}, {80, 43, 81, 43},
        {80, 50, 80, 50}, {80, 50, 81, 50}, {80, 50, 80, 25},
    };
    for (const auto& [width, rows, columns, lines] : sizes) {
        for (const auto& [mode, erase_fills_background] :
             {std::pair{ColourMode::sixteen, true},
              std::pair{ColourMode::sixteen_by_intensity, true},
              std::pair{ColourMode::palette_256, true}, std::pair{ColourMode::true_colour, true},
              std::pair{ColourMode::sixteen, false}, std::pair{ColourMode::true_colour, false}}) {
            std::mt19937 random(static_cast<unsigned>(columns * 100 + lines + rows * 10000 +
                                                      (erase_fills_background ? 0 : 7)));
            const auto pick = [&](int low, int high) {
                return std::uniform_int_distribution<int>(low, high)(random);
            };
            ScreenModel model = make_screen_model(width, rows);
            TerminalScreen shown = terminal_of(columns, lines);
            StrictTerminal term(columns, lines, !erase_fills_background);
            term.keeps_intensity = mode == ColourMode::sixteen_by_intensity;
            const PresentationOptions options{{mode, erase_fills_background}, pick(0, 1) == 1};
            int rings = 0;  // frames after which a code 7 was written
            std::uint32_t bells_shown = 0;
            for (int step = 0; step < 300; ++step) {
                const int operations = pick(1, 6);
                for (int k = 0; k < operations; ++k) {
                    switch (pick(0, 9)) {
                        case 0:
                            if (pick(0, 3) == 0) model_clear(model);
                            break;
                        case 1:
                        case 2:
                            model_set_colours(model, pick(0, 31), pick(0, 15));
                            break;
                        case 3:
                        case 4:
                            model_set_cursor(model, pick(1, rows), pick(1, width));
                            break;
                        case 5:
                            model_line_end(model);
                            break;
                        default: {
                            std::string text(static_cast<std::size_t>(pick(1, 12)), ' ');
                            for (char& ch : text)
                                ch = static_cast<char>(pick(0, 3) == 0 ? pick(0, 255)
                                                                       : pick(32, 126));
                            model_write_text(model, text);
                        }
                    }
                }
                if (step % 97 == 96) {  // a continue after a stop: the terminal shows anything
                    shown.known = false;
                    term.cells.assign(term.cells.size(), TermCell{U'#', 2, 3, true});
                    term.lost = true;
                }
                rings += model.bell_count != bells_shown;
                bells_shown = model.bell_count;
                term.feed(frame(model, shown, options));
                ASSERT_EQ(term.bells, rings);
                ASSERT_TRUE(shows(term, model, options.utf8))
                    << width << "x" << rows << " on " << columns << "x" << lines << " step " << step
                    << (erase_fills_background ? "" : " without erase");
                ASSERT_EQ(frame(model, shown, options), "");
            }
        }
    }
}

TEST(PresentationEntry, AStringTooLongToWorkOutWholeIsNotSentInPart) {
    TerminalDescription entry;
    entry.described = true;
    entry.colours = 8;
    const std::string endless_clear = "\x1b[H\x1b[J" + std::string(300, 'X');
    ASSERT_TRUE(keep_string(entry, TerminalString::clear_screen, endless_clear));
    ASSERT_TRUE(keep_string(entry, TerminalString::cursor_address, "\x1b[%i%p1%d;%p2%dH"));
    PresentationOptions options;
    options.terminal = terminal_abilities_for(TerminalEnvironment{"odd"}, entry);
    ASSERT_TRUE(options.terminal.from_entry);
    ScreenModel model = make_screen_model(80, 25);
    TerminalScreen shown = terminal_of(80, 25);
    model_clear(model);
    write_banner(model, 14, 26, 8);
    const std::string sent = frame(model, shown, options);
    EXPECT_EQ(sent.find('X'), std::string::npos) << sent.substr(0, 80);
    EXPECT_NE(sent.find("Lamplight"), std::string::npos) << sent;  // the banner still goes out
}

}  // namespace
