// The pace of the keyboard polls on a terminal: 1000 polls make a placement of 3.0 s.
// Poll n stands for the time anchor + n * 3 ms on the monotonic clock, so no drift
// accumulates. It never runs before that time, it reads only what had arrived by then,
// and what it reads takes effect then.
//
// Nothing on the screen changes between two placements, so the process sleeps through a
// whole placement watching the input, and runs the polls whose times have passed when
// it wakes: those due before anything arrived read nothing, and make no system call.
// It wakes once per placement, and otherwise only for a key (at the time of the poll
// that reads it), for a signal, or when a lone Esc's wait is over. Plain data and
// functions: the console does the waiting, the reading and the presenting.
#pragma once

#include <chrono>
#include <cstdint>

#include "services/monotonic_clock.h"

using PaceClock = MonotonicClock;

inline constexpr std::chrono::microseconds POLL_PERIOD{3000};
// The polls of one placement of the banner, which redraws the same cells after each
// clear: 1000 polls of 3 ms, the 3.0 s a placement lasts. One sleep covers them.
inline constexpr int POLLS_PER_PLACEMENT = 1000;
// Further behind than this (the process was stopped, or starved) the schedule slips
// instead of racing through the missed polls: the placement on screen lasts longer by
// the stall, and the polls after it keep their 3 ms pace.
inline constexpr std::chrono::milliseconds MAX_LATENESS{100};

struct PaceSchedule {
    bool started = false;
    PaceClock::time_point anchor{};         // the time poll 0 stands for
    std::int64_t next_poll = 0;             // the poll about to run
    PaceClock::time_point covered_until{};  // the last wait ran until here
    PaceClock::time_point quiet_until{};    // nothing had arrived on the input before this
    bool input_arrived = false;             // something arrived then, not read yet
};

// Where a poll's input comes from: the keyboard, read only when something arrived, or
// redirected input, which each poll reads, so that each runs at its own time.
enum class PollInput { keyboard, redirected };

struct PaceWait {
    bool sleeps = false;  // the poll's time has not come: sleep until `until`
    PaceClock::time_point until{};
    bool watch_input = false;  // a key arriving ends the wait early
};

// What the poll about to run needs first. Starts the schedule on the first call and lets
// it slip when the process has fallen too far behind. `holding_prefix`: the keyboard holds
// a prefix that becomes a key of its own at `release`.
PaceWait pace_before_poll(PaceSchedule& schedule, PaceClock::time_point now, bool holding_prefix,
                          PaceClock::time_point release, PollInput input);

// After the wait that `pace_before_poll` asked for: woken at `now`, early when input
// arrived (`input_arrived`).
void pace_after_wait(PaceSchedule& schedule, const PaceWait& wait, PaceClock::time_point now,
                     bool input_arrived);

// A wait ended at `now` by something other than input (a signal, a hang-up): the polls
// until then run at once, and a wake that came late, past the wait's end, counts as
// late. `input_quiet`: nothing can have arrived meanwhile.
void pace_woken_early(PaceSchedule& schedule, const PaceWait& wait, PaceClock::time_point now,
                      bool input_quiet);

// The time the poll about to run stands for.
PaceClock::time_point pace_poll_time(const PaceSchedule& schedule);

// Whether the poll about to run must look at the input: not when nothing had arrived by
// the time it stands for.
bool pace_must_look(const PaceSchedule& schedule);

// The poll looked at the input at `now`: it found nothing more there, or took a key (and
// more may be waiting).
void pace_looked(PaceSchedule& schedule, PaceClock::time_point now, bool found_nothing);

// The key decoder holds a byte already read: the next poll runs at its own time.
void pace_byte_held(PaceSchedule& schedule);

void pace_after_poll(PaceSchedule& schedule);

// After the process was stopped: the next poll stands for now, and input may be waiting.
void pace_resume(PaceSchedule& schedule, PaceClock::time_point now);
