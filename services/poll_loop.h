// The keyboard polls on a terminal, and the fatal stop's wait for a key: the pace, the
// key decoder and the waits put together. It touches nothing itself: the console hands
// it the clock, the wait, the read and the presentation as small functions, so the same
// loop runs on the terminal and, in the tests, on a clock of their own.
#pragma once

#include <cstdint>

#include "services/key_decoder.h"
#include "services/key_text.h"
#include "services/pace.h"

// What ended a wait.
enum class LoopWake {
    timed_out,  // the time asked for came
    input,      // a byte arrived on the keyboard
    continued,  // the process was continued after a stop: the time since is not the pace's
    signal,     // another signal, for the console to act on
    hung_up,    // a terminal went away: nothing more will arrive
};

struct PollLoopIo {
    void* context = nullptr;
    PaceClock::time_point (*now)(void* context) = nullptr;
    // Sleeps until `until`, or until a byte arrives when `watch_input`.
    LoopWake (*wait)(void* context, bool watch_input, PaceClock::time_point until) = nullptr;
    // The next byte of the keyboard without waiting (0 to 255), or -1 when none is there.
    int (*read_byte)(void* context) = nullptr;
    // Brings the screen to the model.
    void (*present)(void* context) = nullptr;
    // Whether a signal or a hang-up waits to be acted on, and the acting: it may end the
    // process, or stop it and call `loop_resume` when it is continued.
    bool (*pending)(void* context) = nullptr;
    void (*act)(void* context) = nullptr;
    // Throws away what the terminal holds typed ahead.
    void (*discard_input)(void* context) = nullptr;
};

struct PollLoop {
    PollLoopIo io;
    PaceSchedule pace;
    KeyDecoder decoder;
    std::uint32_t clears_at_last_poll = 0;  // the model's clear count the last poll saw
};

// Waits until the poll about to run may run. Before each sleep the screen shows the
// model, unless it holds a clear that no poll has drawn over yet (`clear_count` is the
// model's count of clears): the banner follows a clear at once, so a clear is never
// shown on its own. `reads_every_poll`: each poll reads redirected input, so each runs
// at its own time.
void loop_keep_pace(PollLoop& loop, std::uint32_t clear_count, bool reads_every_poll);

// The poll kept pace for is done.
void loop_poll_done(PollLoop& loop);

// One keyboard poll at its time: at most one key, never a wait for one.
KeyText loop_poll(PollLoop& loop, std::uint32_t clear_count);

// Continued after a stop at `now`: the pace taken up from then.
void loop_resume(PollLoop& loop, PaceClock::time_point now);

// The fatal stop's wait: the pause, the type-ahead thrown away, then one key; a key
// that gives no result (an unknown sequence) answers too, once it is whole.
void loop_wait_for_key(PollLoop& loop, PaceClock::duration pause);
