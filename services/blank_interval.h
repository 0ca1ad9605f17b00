// The Linux console's blank interval as its own escape sets it: whole minutes, at most an
// hour (console_codes(4): ESC [ 9 ; n ]). The kernel reports the interval in force in
// seconds; putting it back takes the minutes that are not shorter. Plain functions.
#pragma once

#include <string_view>

inline constexpr int BLANK_OFF = 0;
inline constexpr int LONGEST_BLANK_MINUTES = 60;

// The minutes that put back an interval of `seconds`: 0 (never blank) stays 0, anything
// else is rounded up to whole minutes, 60 at most. A negative interval counts as never.
int blank_minutes_for(long seconds);

// The interval as the kernel's parameter file shows it ("600\n"); false when the text is
// no whole number of seconds.
bool parse_blank_seconds(std::string_view text, long& seconds);

// The escape that sets the interval to `minutes` (clamped to 0..60); its bytes live in
// static storage.
std::string_view blank_interval_escape(int minutes);
