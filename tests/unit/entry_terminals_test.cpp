// The real program on a pseudo-terminal, for the entries people keep: each run is read by
// a strict terminal that knows only that entry's strings, as ncurses works them out, and
// what it shows must be the banner's first placements as that terminal can show them, and
// then the end: the prompt's place below the banner, the cursor shown where it can be.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "banner_layout.h"
#include "strict_terminal.h"
// Last: it defines capability names such as `lines` and `columns` as macros.
#include "ncurses_reference.h"
#undef lines
#undef columns
#undef bell
#undef carriage_return
#undef cursor_visible

namespace {

using namespace std::chrono_literals;

constexpr int COLUMNS = 80;
constexpr int LINES = 25;
// The fixed sequence's first two placements: row, column, base colour.
constexpr int FIRST[3] = {15, 27, 8};
constexpr int SECOND[3] = {6, 16, 11};
// The first placement is on the screen from the start to 3 s; Space comes in the second.
constexpr auto FIRST_LOOK = 2s;
constexpr auto SPACE_AT = 4s;
constexpr auto END_WITHIN = 3s;

constexpr const char* ENTRIES[] = {
    "vt52",
    "vt100",
    "vt220",
    "vt320",
    "ansi",
    "wy50",
    "wy60",
    "adm3a",
    "dumb",
    "xterm-mono",
    "linux-m",
    "linux",
    "xterm",
    "xterm-256color",
    "xterm-direct",
    "screen",
    "tmux-256color",
    "rxvt-unicode",
    "st",
    // Its colours in SGR's 256-palette form alone.
    "rxvt-unicode-256color",
};

// What ncurses sends for a string: tputs of it, its delays worked out for a terminal that
// needs none (as the program's pseudo-terminal does not).
std::string sent;
int collect(int byte) {
    sent += static_cast<char>(byte);
    return byte;
}
std::string bytes_of(const char* string) {
    sent.clear();
    if (string != nullptr && string != reinterpret_cast<const char*>(-1)) tputs(string, 1, collect);
    return sent;
}
bool has(const char* name) {
    const char* value = tigetstr(name);
    return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

struct Entry {
    std::string name;
    bool found = false;
    bool cup = false, civis = false, bold = false, monochrome = false;
    // The bottom-right cell can be written without a scroll: no am, or a blank inserted
    // before it.
    bool fills_corner = false;
    EntryTerminal terminal{COLUMNS, LINES};
};

Entry entry_of(const char* name) {
    Entry entry;
    entry.name = name;
    if (!ncurses_sets_up(name)) return entry;
    entry.found = true;
    EntryTerminal& t = entry.terminal;
    t.colours = tigetnum("colors");
    t.direct = ncurses_direct_colour();
    t.erases_in_current_colours = tigetflag("bce") > 0;
    t.term.wraps = tigetflag("am") > 0;
    t.term.keeps_intensity = entry.name.rfind("linux", 0) == 0;
    entry.cup = has("cup");
    entry.civis = has("civis");
    entry.bold = has("bold");
    entry.monochrome = t.colours < 8 || !has("setaf");
    const std::string red_foreground = bytes_of(tiparm(tigetstr("setaf"), 1));
    const std::string red_background = bytes_of(tiparm(tigetstr("setab"), 1));
    t.sgr = !entry.monochrome &&
            (red_foreground == "\x1b[31m" || red_foreground == "\x1b[38;5;1m") &&
            (red_background == "\x1b[41m" || red_background == "\x1b[48;5;1m");
    if (entry.cup)
        for (int row = 0; row < LINES; ++row)
            for (int column = 0; column < COLUMNS; ++column)
                t.add(bytes_of(tiparm(tigetstr("cup"), row, column)),
                      {EntryAction::move, row, column});
    const struct {
        const char* name;
        EntryAction action;
    } plain[] = {
        {"clear", EntryAction::clear},       {"civis", EntryAction::hide_cursor},
        {"cnorm", EntryAction::show_cursor}, {"sgr0", EntryAction::reset},
        {"bold", EntryAction::bold},         {"blink", EntryAction::blink},
        {"cub1", EntryAction::left},         {"ich1", EntryAction::insert},
        {"bel", EntryAction::bell},          {"cr", EntryAction::carriage_return},
        {"cud1", EntryAction::line_feed},    {"ind", EntryAction::line_feed},
    };
    for (const auto& string : plain) t.add(bytes_of(tigetstr(string.name)), {string.action});
    const int colours = t.colours < 256 ? t.colours : 256;
    for (int colour = 0; !entry.monochrome && colour < colours; ++colour) {
        t.add(bytes_of(tiparm(tigetstr("setaf"), colour)), {EntryAction::foreground, colour});
        t.add(bytes_of(tiparm(tigetstr("setab"), colour)), {EntryAction::background, colour});
    }
    if (has("ich")) t.add(bytes_of(tiparm(tigetstr("ich"), 1)), {EntryAction::insert});
    entry.fills_corner = !t.term.wraps || (has("cub1") && (has("ich1") || has("ich")));
    del_curterm(cur_term);
    return entry;
}

// The program's output in the two parts: up to the first look, and the rest to its end.
struct ProgramRun {
    std::string first, rest;
    bool ended = false;
    int status = -1;
};

ProgramRun run_on_pty(const char* binary, const std::string& term) {
    ProgramRun run;
    winsize size{};
    size.ws_col = COLUMNS;
    size.ws_row = LINES;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return run;
    if (child == 0) {
        setenv("TERM", term.c_str(), 1);
        setenv("LANG", "C.UTF-8", 1);
        for (const char* variable :
             {"COLORTERM", "STY", "TMUX", "TERMINFO", "TERMINFO_DIRS", "LC_ALL"})
            unsetenv(variable);
        execl(binary, binary, static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    bool space_sent = false;
    for (;;) {
        const auto now = std::chrono::steady_clock::now() - start;
        if (!space_sent && now >= SPACE_AT) {
            space_sent = write(master, " ", 1) == 1;
        }
        if (now >= SPACE_AT + END_WITHIN) break;
        pollfd output{master, POLLIN, 0};
        if (poll(&output, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) {
            run.ended = space_sent;
            break;
        }
        (now < FIRST_LOOK ? run.first : run.rest).append(buffer, static_cast<std::size_t>(got));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = status;
    close(master);
    return run;
}

// What the terminal shows is the placement as the entry can show it: the texts at their
// places, exact; each in its colour on black, or for a monochrome entry bold where the
// colour is bright and the entry has bold, with no colour at all.
testing::AssertionResult shows_placement(const Entry& entry, const int placement[3]) {
    const StrictTerminal& term = entry.terminal.term;
    if (!term.faults.empty()) return testing::AssertionFailure() << term.faults.front();
    std::vector<TermCell> wanted(static_cast<std::size_t>(COLUMNS * LINES));
    for (const PlacedSegment& segment : placed_banner(placement[0], placement[1], placement[2]))
        for (std::size_t k = 0; k < segment.text.size(); ++k) {
            TermCell& cell =
                wanted[static_cast<std::size_t>((segment.row - 1) * COLUMNS + segment.column - 1) +
                       k];
            cell.glyph = static_cast<char32_t>(segment.text[k]);
            cell.foreground = segment.colour;
        }
    for (int r = 1; r <= LINES; ++r)
        for (int c = 1; c <= COLUMNS; ++c) {
            const TermCell& want = wanted[static_cast<std::size_t>((r - 1) * COLUMNS + c - 1)];
            const TermCell& got = term.cells[static_cast<std::size_t>((r - 1) * COLUMNS + c - 1)];
            const bool text = want.glyph != U' ';
            if (r == LINES && c == COLUMNS && !entry.fills_corner) continue;
            bool right = got.glyph == want.glyph && !got.blink;
            if (entry.monochrome)
                right = right && got.foreground == -1 && got.background == -1 &&
                        (!text || got.bold == (entry.bold && want.foreground >= 8));
            else
                right =
                    right && got.background == 0 && (!text || got.foreground == want.foreground);
            if (!right)
                return testing::AssertionFailure()
                       << "row " << r << ", column " << c << ": glyph " << int(got.glyph)
                       << " colours " << got.foreground << "/" << got.background
                       << (got.bold ? " bold" : "") << "; wanted glyph " << int(want.glyph)
                       << " colour " << want.foreground;
        }
    if (entry.civis && term.cursor_visible) return testing::AssertionFailure() << "cursor shown";
    return testing::AssertionSuccess();
}

// A terminal without cursor addressing is sent the banner as text: whole banners, one
// after the other, nothing else.
testing::AssertionResult shows_text(const Entry& entry, const ProgramRun& run) {
    if (!entry.terminal.term.faults.empty())
        return testing::AssertionFailure() << entry.terminal.term.faults.front();
    // The terminal's own output processing (onlcr) may add a carriage return to each line
    // end: what it shows is the same.
    const auto without_returns = [](std::string text) {
        std::erase(text, '\r');
        return text;
    };
    const std::string all = without_returns(run.first + run.rest);
    const std::string banner = without_returns(redirected_banner());
    if (all.empty() || all.size() % banner.size() != 0)
        return testing::AssertionFailure() << all.size() << " bytes: " << all.substr(0, 60);
    for (std::size_t at = 0; at < all.size(); at += banner.size())
        if (all.compare(at, banner.size(), banner) != 0)
            return testing::AssertionFailure()
                   << "not a banner at byte " << at << ": " << all.substr(at, 60);
    return testing::AssertionSuccess();
}

}  // namespace

TEST(EntryTerminals, EachEntryShowsThePlacementsAsItCan) {
#ifndef LAMP_BINARY
    GTEST_SKIP() << "the program is built for another machine";
#else
    const char* binary =
        std::getenv("LAMP_UNDER_TEST") ? std::getenv("LAMP_UNDER_TEST") : LAMP_BINARY;
    std::vector<Entry> entries;
    for (const char* name : ENTRIES) entries.push_back(entry_of(name));
    // All at once: each run lasts its placements.
    std::vector<ProgramRun> runs(entries.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < entries.size(); ++i)
        threads.emplace_back([&, i] { runs[i] = run_on_pty(binary, entries[i].name); });
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        const ProgramRun& run = runs[i];
        SCOPED_TRACE("TERM=" + entry.name);
        ASSERT_TRUE(entry.found) << "not in this system's database (ncurses-term?)";
        EXPECT_TRUE(run.ended) << "no end after Space";
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        entry.terminal.feed(run.first);
        if (!entry.cup) {
            entry.terminal.feed(run.rest);
            EXPECT_TRUE(shows_text(entry, run));
            continue;
        }
        EXPECT_TRUE(shows_placement(entry, FIRST)) << "the first placement";
        // The end: the second placement, the cursor shown (where the entry can) at column
        // 1 of the row below it.
        entry.terminal.feed(run.rest);
        StrictTerminal& term = entry.terminal.term;
        const bool shown = term.cursor_visible;
        term.cursor_visible = false;
        EXPECT_TRUE(shows_placement(entry, SECOND)) << "the end, on the second placement";
        EXPECT_TRUE(shown) << "the cursor hidden at the end";
        EXPECT_EQ(term.row, SECOND[0] + 3);
        EXPECT_EQ(term.column, 1);
    }
#endif
}
