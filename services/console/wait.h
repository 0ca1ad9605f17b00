// The one way the console waits: for a descriptor, for a time, or both, while the signal
// pipe and the terminals' hang-ups are watched too. It acts on nothing itself: it says
// what ended the wait, and the caller acts.
#pragma once

#include "services/monotonic_clock.h"

enum class Wake {
    ready,      // the descriptor is ready for the events asked
    keyboard,   // a byte arrived on the keyboard, watched beside the descriptor
    timed_out,  // the time has come
    signal,     // a signal arrived (the pipe is drained; the signals stay noted)
    hung_up,    // a terminal the console uses has gone away
};

// The terminals whose hang-up ends every wait (-1 for none); set once at start.
void watch_terminals_for_hang_up(int keyboard_fd, int screen_fd);

// Waits until `fd` is ready for `events` (fd -1: for nothing), or until `until` when
// `timed` is set. A wait that cannot watch sleeps a little instead, so that a caller
// that retries never spins.
Wake wait_for(int fd, short events, bool timed, MonotonicClock::time_point until);

// The same, untimed, with the keyboard's input watched too: output that waits for a
// reader must leave the user a way out.
Wake wait_for_fd_or_keyboard(int fd, short events);

inline Wake wait_until(MonotonicClock::time_point until) {
    return wait_for(-1, 0, true, until);
}

// Whether the descriptor, a terminal, reports that it has gone away.
bool has_hung_up(int fd);
