/*
 * Provokes illegal screen calls and checks the fatal stop: its status, the report it writes, the
 * place named in it and whether it waits for a key. The scripted console's console_end throws, so
 * a failing call unwinds to run_until_end and the test can then inspect both the report and the
 * screen. Each case starts its console afresh, since reports would otherwise pile up in the same
 * string.
 */
#include "services/fatal_error.h"

#include <gtest/gtest.h>

#include <string>

#include "banner/banner_block.h"
#include "scripted_console.h"
#include "services/text_screen.h"

namespace {

// Four upper-case hexadecimal digits, a colon, four more.
bool is_place(std::string_view text) {
    // The length is tested first, which keeps text[4] within the view.
    if (text.size() != 9 || text[4] != ':') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 4) continue;
        const char digit = text[i];
        if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) return false;
    }
    return true;
}

// The report opens with a line break of its own, and the run of spaces after the module name is
// part of the expected text.
constexpr std::string_view REPORT_START =
    "\r\nIllegal function call in module LAMP     at address ";

// The modes go in before start_text_screen, so the screen is started with the width given here.
ScriptedConsole& start_console(int width, bool keyboard, bool screen) {
    ConsoleModes modes;
    modes.width = width;
    modes.keyboard_input = keyboard;
    modes.screen_output = screen;
    ScriptedConsole& console = reset_scripted_console(modes);
    start_text_screen();
    return console;
}

// Where the report says the banner's first cursor placement stands: the address the
// program has always given for that call (banner_block.cpp, line 13).
constexpr std::string_view FIRST_SET_CURSOR_ADDRESS = "at address E4B0:F300\r\n";

}  // namespace

TEST(FatalError, ReportLineForms) {
    EXPECT_EQ(fatal_report_line(5, "0123:ABCD").view(),
              "Illegal function call in module LAMP     at address 0123:ABCD");
    // An error number without a message of its own, such as 77, gets the general wording; the rest
    // of the line is the same.
    EXPECT_EQ(fatal_report_line(77, "0123:ABCD").view(),
              "Unprintable error in module LAMP     at address 0123:ABCD");
}

// The two call sites stand on separate lines so that they differ; asking twice about one of them
// must give the same place.
TEST(FatalError, FailurePlacesAreStableAndTellCallSitesApart) {
    const auto here = CallSite::current();
    const auto there = CallSite::current();
    EXPECT_TRUE(is_place(failure_place(here).text())) << failure_place(here).text();
    EXPECT_EQ(failure_place(here), failure_place(here));
    EXPECT_NE(failure_place(here), failure_place(there));
}

TEST(FatalError, IllegalScreenArgumentsStopWithErrorFive) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below can't capture anything.
        void (*call)();
    };
    // Most values lie one step outside a range: rows run from 1 to 25, columns from 1 to 80,
    // foregrounds from 0 to 31 and backgrounds from 0 to 15.
    const Case cases[] = {
        {"row 26", [] { set_cursor(26, 1); }},    {"row 0", [] { set_cursor(0, 1); }},
        {"column 81", [] { set_cursor(1, 81); }}, {"column -1", [] { set_cursor(1, -1); }},
        {"fg 32", [] { set_colours(32, 0); }},    {"bg 16", [] { set_colours(7, 16); }},
        {"fg -1", [] { set_colours(-1, 0); }},
    };
    for (const Case& c : cases) {
        ScriptedConsole& console = start_console(80, false, false);
        const ScreenModel before = current_screen();
        EXPECT_EQ(run_until_end(c.call), ILLEGAL_FUNCTION_CALL) << c.what;
        const std::string& report = console.reports;
        // The 11 characters after the start are the nine of the place and the closing line break.
        EXPECT_TRUE(report.size() == REPORT_START.size() + 11 && report.starts_with(REPORT_START) &&
                    is_place(std::string_view(report).substr(REPORT_START.size(), 9)) &&
                    report.ends_with("\r\n"))
            << c.what << ": " << report;
        // The failing operation has no effect.
        EXPECT_EQ(current_screen().attribute, before.attribute) << c.what;
        EXPECT_EQ(current_screen().cursor_row, before.cursor_row) << c.what;
        // With neither keyboard nor screen the stop doesn't wait for a key; the narrow-screen test
        // has both and expects one wait.
        EXPECT_EQ(console.key_waits, 0) << c.what;
    }
    ScriptedConsole& console = start_console(80, false, false);
    // The highest legal values must pass: INT_MIN says the section returned without ending the
    // program.
    EXPECT_EQ(run_until_end([] {
                  set_cursor(25, 1);
                  set_colours(31, 15);
              }),
              INT_MIN);
    EXPECT_TRUE(console.reports.empty());
}

TEST(FatalError, ANarrowScreenStopsAtTheBannersFirstCursorPlacement) {
    ScriptedConsole& console = start_console(40, true, true);
    // Column 44 is legal on 80 columns but lies beyond the 40 set here, so the banner's first
    // cursor placement fails with error 5.
    EXPECT_EQ(run_until_end([] { draw_banner(BannerPlacement{20, 44, 1}); }), 5);
    EXPECT_NE(console.reports.find(FIRST_SET_CURSOR_ADDRESS), std::string::npos) << console.reports;
    EXPECT_NE(console.reports.find("\r\nHit any key to return to system"), std::string::npos);
    EXPECT_EQ(console.key_waits, 1);
}
