/*
 * Runs the whole banner loop against scripted keys or redirected bytes and checks when it stops,
 * how many polls it took and which placement it had reached. A placement lasts 1000 redraws with
 * one poll each, so a poll number tells both the placement and the redraw. Keyboard runs end
 * either by a quitting key or by the poll limit, and both unwind through ProgramEnded to
 * run_until_end.
 */
#include "banner/banner_cycle.h"

#include <gtest/gtest.h>

#include <string>

#include "banner_layout.h"
#include "scripted_console.h"
#include "services/text_screen.h"

namespace {

constexpr KeyText LETTER_A = character_key('a');
constexpr KeyText CTRL_C = character_key(3);
constexpr KeyText F1 = scan_code_key(59);
constexpr KeyText UP = scan_code_key(72);

// Keys for the polls of a run, by poll number counted from 1.
struct Script {
    std::vector<KeyText> keys;
    // Poll 1 is keys[0], the first key console_poll_keyboard hands out. Polls skipped over get a
    // default KeyText, which the runs need to count as no key. Returning the script lets calls be
    // chained on a temporary, which lives until run_with_keys returns.
    Script& at(long poll, KeyText key) {
        if (keys.size() < static_cast<std::size_t>(poll)) keys.resize(poll);
        keys[poll - 1] = key;
        return *this;
    }
};

struct CycleRun {
    int status;
    long polls;
    std::uint32_t clears;  // one a placement: the screen is cleared only as one begins
    BannerPlacement last_placement;
};

// The limit ends a run that no key stops, so a quit key that goes unrecognised shows up as
// POLL_LIMIT_STATUS instead of a hang.
CycleRun run_with_keys(const Script& script, long poll_limit = 10'000) {
    ConsoleModes modes;
    modes.keyboard_input = modes.screen_output = true;
    ScriptedConsole& console = reset_scripted_console(modes);
    console.keys = script.keys;
    console.poll_limit = poll_limit;
    start_text_screen();
    const int status = run_until_end([] { run_banner(); });
    // Read after the unwind has left run_banner, so these checks depend on the cycle's state
    // outliving that call.
    return CycleRun{status, console.polls, current_screen().clear_count, banner_cycle().placement};
}

// The search resumes one byte after each match, so the count alone would allow other bytes between
// banners; the size check in the redirected test rules those out.
int banners_in(const std::string& output) {
    int count = 0;
    for (auto at = output.find(redirected_banner()); at != std::string::npos;
         at = output.find(redirected_banner(), at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(BannerCycle, QuitKeysEndAfterTheRedrawThatFollowsTheirPoll) {
    for (KeyText quit : {SPACE_KEY, ESC_KEY}) {
        const CycleRun run = run_with_keys(Script{}.at(137, quit));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.polls, 137);
        // As many redraws as polls: the poll that finds the quit key still gets its redraw before
        // the end.
        EXPECT_EQ(banner_cycle().redraw_count, 137);
        EXPECT_EQ(run.clears, 1u);
        // The banner of that redraw is on the screen and the cursor stands below it.
        const ScreenModel& model = current_screen();
        EXPECT_EQ(cell_at(model, 15, 27).code, 'L');
        EXPECT_EQ(model.cursor_row, 18);
        EXPECT_EQ(model.cursor_column, 1);
    }
}

// The keys avoid polls 1000 and 2000, the last of their placements, where any key would end the
// run. Even Ctrl-C, at poll 500, is ignored.
TEST(BannerCycle, OtherKeysMidPlacementChangeNothing) {
    const CycleRun run = run_with_keys(Script{}
                                           .at(1, LETTER_A)
                                           .at(500, CTRL_C)
                                           .at(501, F1)
                                           .at(999, UP)
                                           .at(1001, character_key(13))
                                           .at(1500, scan_code_key(133)),
                                       2500);
    EXPECT_EQ(run.status, POLL_LIMIT_STATUS);
    // 2500 polls fill two placements and half of the third, hence three clears.
    EXPECT_EQ(run.clears, 3u);
    EXPECT_EQ(run.last_placement, (BannerPlacement{1, 39, 11}));
}

TEST(BannerCycle, AnyKeyOfTheLastPollEndsWithoutClearing) {
    for (KeyText key : {LETTER_A, F1, CTRL_C}) {
        // Poll 2000 is the last of the second placement. Ending there leaves that banner up, so
        // the third clear doesn't happen.
        const CycleRun run = run_with_keys(Script{}.at(2000, key));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.polls, 2000);
        EXPECT_EQ(run.clears, 2u);
        EXPECT_EQ(run.last_placement, (BannerPlacement{6, 16, 11}));
        EXPECT_EQ(cell_at(current_screen(), 6, 16).code, 'L');
    }
}

TEST(BannerCycle, KeysAreReadOnePerRedrawOldestFirst) {
    // The letter uses up poll 10 and is dropped, so the space is met at poll 11 and not earlier.
    const CycleRun run = run_with_keys(Script{}.at(10, LETTER_A).at(11, SPACE_KEY));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.polls, 11);
    // A two-code key never matches a quit key, even one whose scan code is 32 or 27.
    const CycleRun scan =
        run_with_keys(Script{}.at(5, scan_code_key(32)).at(6, scan_code_key(27)), 1200);
    EXPECT_EQ(scan.status, POLL_LIMIT_STATUS);
}

TEST(BannerCycle, PlacementsFollowTheFixedSequenceAndResetFilesComesFirst) {
    // Four full placements take polls 1 to 4000, and poll 4001 belongs to the fifth.
    const CycleRun run = run_with_keys(Script{}, 4 * 1000 + 1);  // into the fifth
    EXPECT_EQ(run.clears, 5u);
    EXPECT_EQ(run.last_placement, (BannerPlacement{18, 40, 5}));
    EXPECT_TRUE(scripted_console().output_committed);
}

TEST(BannerCycle, RedirectedInputGivesOneBannerPerByteUntilItEnds) {
    struct Case {
        std::string input;
        int banners;
    };
    // A quitting byte still gets its banner: the space is byte 1000 and gives the thousandth. 1500
    // letters also stop at 1000, because any byte at a placement's last redraw ends the run. Zero
    // bytes count as keys, so two of them and Escape give three banners and the "zz" goes unread.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {std::string(999, 'x') + " ", 1000},
        {std::string(1500, 'x'), 1000},
        {std::string(2, '\0') + "\x1b"
                                "zz",
         3},
        // High bytes are keys like any other; 0xFF is no end of the input.
        {"\xff\x80\xdb", 3},
    };
    for (const Case& c : cases) {
        ScriptedConsole& console = reset_scripted_console(ConsoleModes{});
        console.input = c.input;
        start_text_screen();
        EXPECT_EQ(run_until_end([] { run_banner(); }), 0);
        EXPECT_EQ(banners_in(console.output), c.banners) << c.input.size();
        EXPECT_EQ(console.output.size(), redirected_banner().size() * c.banners);
    }
}
