// The one routine that writes bytes to a descriptor: partial writes and EINTR retried, a
// full descriptor waited for while the signals are watched, and a bound on the wait for
// the writes of an end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "services/monotonic_clock.h"

enum class WriteEnd {
    done,
    ending,     // an ending signal came: the rest is left for the end to deal with
    timed_out,  // the deadline passed with bytes left
    hung_up,    // the terminal went away
    failed,     // the write failed: `error_number` says why
};

struct WriteResult {
    WriteEnd end = WriteEnd::done;
    std::size_t written = 0;
    int error_number = 0;
};

struct WritePolicy {
    bool timed = false;  // give up at `deadline`
    MonotonicClock::time_point deadline{};
    bool stop_for_ending_signal = true;
    // Whether a full descriptor is waited for at all; without, what it takes at once goes
    // out and the rest is left (timed_out).
    bool waits_for_room = true;
    // Give up when a full descriptor has taken nothing for this long (zero: never); a
    // slow reader still gets everything, one that stopped holds nobody up for long.
    std::chrono::milliseconds stalled_at_most{0};
};

WriteResult write_bytes(int fd, std::string_view bytes, const WritePolicy& policy);

// A descriptor of its own for what `fd` stands for (`access`: O_RDONLY or O_WRONLY), that
// never blocks, where that can be had: a terminal or a pipe opened again. A regular file
// keeps `fd` (it shares the caller's offset; its writes do not wait for a reader), and so
// does anything that cannot be opened again; a write to those can still block, and an
// ending signal then interrupts it. A keyboard read this way never waits, whatever modes
// someone else has left on the terminal (a shell's canonical mode after a stop).
int open_again_without_blocking(int fd, int access);
