#include "services/session_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Modes as a shell leaves a terminal it reads lines on (stty sane, roughly).
termios cooked() {
    termios modes{};
    modes.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

bool has(tcflag_t flags, tcflag_t flag) {
    return (flags & flag) != 0;
}

}  // namespace

TEST(SessionRules, TheModesAndTheModelsSizeFollowWhichStreamsAreTerminals) {
    const TerminalSize wide_tall{100, 50};
    const TerminalSize narrow_43{79, 43};
    const TerminalSize wide_44{120, 44};
    const struct {
        bool input, output;
        const TerminalSize* size;
        int width, rows;
    } cases[] = {
        {true, true, &wide_tall, 80, 50}, {false, true, &narrow_43, 40, 43},
        {true, false, &wide_44, 80, 25},  {true, false, nullptr, 80, 25},
        {false, false, nullptr, 80, 25},
    };
    for (const auto& c : cases) {
        const ConsoleModes modes = decide_console_modes(c.input, c.output, c.size);
        EXPECT_EQ(modes.keyboard_input, c.input);
        EXPECT_EQ(modes.screen_output, c.output);
        EXPECT_EQ(modes.width, c.width) << c.input << c.output;
        EXPECT_EQ(modes.rows, c.rows) << c.input << c.output;
    }
}

TEST(SessionRules, TheKeyboardIsRawAndTheScreenTakesBytesAsSent) {
    const termios keyboard = run_modes_for(cooked(), {true, false});
    for (tcflag_t off : {ICANON, ECHO, ECHONL, ISIG, IEXTEN})
        EXPECT_FALSE(has(keyboard.c_lflag, off));
    for (tcflag_t off : {ICRNL, IXON, BRKINT}) EXPECT_FALSE(has(keyboard.c_iflag, off));
    EXPECT_EQ(keyboard.c_cc[VMIN], 0);
    EXPECT_EQ(keyboard.c_cc[VTIME], 0);
    EXPECT_TRUE(has(keyboard.c_oflag, OPOST));  // not the screen: its output left alone

    // A screen apart from the keyboard: no echo over the banner, the keys that raise a
    // signal kept (the one way out) without the flush that would cut a frame.
    const termios screen = run_modes_for(cooked(), {false, true});
    EXPECT_FALSE(has(screen.c_oflag, OPOST));
    EXPECT_FALSE(has(screen.c_lflag, ECHO));
    EXPECT_TRUE(has(screen.c_lflag, ISIG));
    EXPECT_TRUE(has(screen.c_lflag, NOFLSH));
    EXPECT_TRUE(has(screen.c_lflag, ICANON));

    const termios both = run_modes_for(cooked(), {true, true});
    EXPECT_FALSE(has(both.c_oflag, OPOST));
    EXPECT_FALSE(has(both.c_lflag, ISIG));
    EXPECT_FALSE(has(both.c_lflag, NOFLSH));
    EXPECT_EQ(both.c_cc[VMIN], 0);
}

// The modes come back before anything reads the keyboard (a shell's canonical mode
// would make that read wait), and the pace before the repaint it times.
TEST(SessionRules, AContinuePutsTheModesBackFirst) {
    const struct {
        bool input, output;
        std::vector<ContinueStep> steps;
    } cases[] = {
        {true, true, {ContinueStep::run_modes, ContinueStep::pace, ContinueStep::repaint}},
        {true, false, {ContinueStep::run_modes, ContinueStep::pace}},
        {false, true, {ContinueStep::run_modes, ContinueStep::pace, ContinueStep::repaint}},
    };
    for (const auto& c : cases) {
        const ContinuePlan plan = plan_continue(decide_console_modes(c.input, c.output, nullptr));
        EXPECT_EQ(std::vector<ContinueStep>(plan.steps, plan.steps + plan.count), c.steps)
            << c.input << c.output;
    }
}
