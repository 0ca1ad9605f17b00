// The pace of the keyboard polls on a terminal: 1000 polls make a placement of 3.0 s.
// Poll n is due at anchor + n * 3 ms on the monotonic clock, so no drift accumulates.
// The process wakes once per burst of fifty polls (150 ms, under 7 times a second: on a
// virtual machine a wake-up alone costs some 50 us; a placement of 1000 polls is twenty
// whole bursts, so every placement shows for the same time) and runs the burst's polls
// back to back; a key that arrives during the sleep wakes it early and goes to the
// first poll due at or after its arrival, so each poll still stands for its own 3 ms. Plain data and functions: the console does the
// waiting, the reading and the presenting.
#pragma once

#include <chrono>
#include <cstdint>

using PaceClock = std::chrono::steady_clock;

inline constexpr std::chrono::microseconds POLL_PERIOD{3000};
inline constexpr std::int64_t POLLS_PER_BURST = 50;
inline constexpr std::chrono::microseconds BURST_PERIOD = POLL_PERIOD * POLLS_PER_BURST;
// Further behind than this (the process was stopped, or starved) the schedule slips
// instead of racing through the missed polls: the placement on screen lasts longer by
// the stall, and the polls after it keep their 3 ms pace.
inline constexpr std::chrono::milliseconds MAX_LATENESS{100};

struct PaceSchedule {
    bool started = false;
    PaceClock::time_point anchor{};  // when poll 0 was due
    std::int64_t next_poll = 0;      // the poll about to run
    PaceClock::time_point window_end{};   // the last wake-up covers polls due until here
    PaceClock::time_point quiet_until{};  // input was seen empty until here
    bool input_waiting = true;  // input may be waiting: read it, do not watch for it
    bool frame_due = true;      // the next poll presents a frame
    PaceClock::time_point last_frame{};
};

struct PaceWait {
    bool wait = false;
    PaceClock::time_point until{};
    bool watch_input = false;  // a key arriving ends the wait early
};

PaceClock::time_point poll_deadline(const PaceSchedule& schedule, std::int64_t poll);

// Before a poll: what to wait for first, if anything. Starts the schedule on the first
// call and lets it slip when the process has fallen too far behind.
PaceWait pace_before_poll(PaceSchedule& schedule, PaceClock::time_point now);

// After the wait that `pace_before_poll` asked for: woken at `now`, early when a key
// arrived (`input_arrived`).
void pace_after_wait(PaceSchedule& schedule, const PaceWait& wait, PaceClock::time_point now,
                     bool input_arrived);

// Whether the poll about to run must look at the input: not when nothing can have
// arrived before the time the poll stands for.
bool pace_must_read(const PaceSchedule& schedule);

// A look at the input found nothing waiting at `now`.
void pace_saw_no_input(PaceSchedule& schedule, PaceClock::time_point now);

// Whether the poll about to run presents a frame: after each wake-up, and about once per
// burst when running behind without sleeping.
bool pace_frame_is_due(const PaceSchedule& schedule, PaceClock::time_point now);
void pace_frame_presented(PaceSchedule& schedule, PaceClock::time_point now);

void pace_after_poll(PaceSchedule& schedule);

// After the process was stopped: the next poll is due now, input may be waiting, and a
// frame is due.
void pace_resume(PaceSchedule& schedule, PaceClock::time_point now);
