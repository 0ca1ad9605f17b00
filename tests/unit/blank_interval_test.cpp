/*
 * Checks the three steps that put back a console's blanking interval: reading the kernel's number
 * of seconds, turning it into minutes, and writing the escape that sets it.
 */
#include "services/blank_interval.h"

#include <gtest/gtest.h>

#include <string>

TEST(BlankInterval, TheMinutesThatPutBackAnIntervalInSeconds) {
    struct Case {
        long seconds;
        int minutes;
    };
    // Part minutes round up, so 61 seconds give 2; zero and negative intervals give 0, and
    // anything above an hour stays at 60.
    const Case cases[] = {
        {0, 0},   {-5, 0},   {1, 1},     {4, 1},     {59, 1},    {60, 1},     {61, 2},
        {120, 2}, {600, 10}, {3599, 60}, {3600, 60}, {3601, 60}, {86400, 60},
    };
    for (const Case& c : cases) EXPECT_EQ(blank_minutes_for(c.seconds), c.minutes) << c.seconds;
}

TEST(BlankInterval, TheKernelsParameterText) {
    long seconds = -1;
    EXPECT_TRUE(parse_blank_seconds("600\n", seconds));
    EXPECT_EQ(seconds, 600);
    EXPECT_TRUE(parse_blank_seconds("0\n", seconds));
    EXPECT_EQ(seconds, 0);
    EXPECT_TRUE(parse_blank_seconds("-1\n", seconds));
    EXPECT_EQ(seconds, -1);
    // The last text would fit a 64-bit long, so the parser needs a bound of its own to refuse it.
    for (const char* bad : {"", "\n", "-", "12a\n", "1 2\n", "99999999999\n"})
        EXPECT_FALSE(parse_blank_seconds(bad, seconds)) << bad;
}

TEST(BlankInterval, TheConsolesEscapeInWholeMinutes) {
    EXPECT_EQ(std::string(blank_interval_escape(0)), "\x1b[9;0]");
    EXPECT_EQ(std::string(blank_interval_escape(1)), "\x1b[9;1]");
    EXPECT_EQ(std::string(blank_interval_escape(10)), "\x1b[9;10]");
    EXPECT_EQ(std::string(blank_interval_escape(60)), "\x1b[9;60]");
    // The escape keeps to 0 to 60 by itself, whatever the caller passes.
    EXPECT_EQ(std::string(blank_interval_escape(61)), "\x1b[9;60]");
    EXPECT_EQ(std::string(blank_interval_escape(-1)), "\x1b[9;0]");
}
