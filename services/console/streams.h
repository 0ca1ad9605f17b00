// The descriptors of the session: the one way to wait (a descriptor, a time, the signals,
// the terminals' hang-ups), the one routine that writes bytes, the keyboard read one byte
// at a time, and standard input and output when they are not terminals (one byte per
// read, and text kept in a buffer of fixed size until it is written out). Every call says
// what it found as an IoOutcome; none acts on it: the session does.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "services/io_outcome.h"
#include "services/monotonic_clock.h"

inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

struct Streams {
    // The terminals whose hang-up ends every wait (-1 for none).
    int keyboard_fd = -1;  // standard input, when it is a terminal
    int screen_fd = -1;    // the screen's own descriptor, when standard output is a terminal
    // The keyboard read through a descriptor that never blocks, whatever modes someone
    // else has left on the terminal (a shell's canonical mode after a stop).
    int keyboard_read_fd = -1;
    int output_fd = -1;  // where the redirected text goes
    char output[OUTPUT_BUFFER_SIZE];
    std::size_t output_length = 0;
    bool input_checked = false;
    bool input_is_file = false;  // a regular file: a read never waits
};

// --- Waits

// What a wait watches besides the signal pipe and the terminals' hang-ups.
struct WaitFor {
    int fd = -1;  // -1: no descriptor
    short events = 0;
    bool keyboard_too = false;  // the keyboard's input as well: IoOutcome::input
    bool timed = false;
    MonotonicClock::time_point until{};
};

// Until the descriptor is ready (done), a byte arrives on the keyboard (input), the time
// comes (timed_out), a signal arrives (signal: the pipe is drained, the signals stay
// noted) or a terminal goes away (hung_up). A wait that cannot watch sleeps a little
// instead, so that a caller that retries never spins.
IoOutcome wait_for(const Streams& streams, const WaitFor& what);

// Whether the descriptor, a terminal, reports that it has gone away.
bool has_hung_up(int fd);

// --- Writes

struct WriteResult {
    IoOutcome outcome = IoOutcome::done;  // done, signal, timed_out, hung_up or failed
    std::size_t written = 0;
    int error_number = 0;
};

struct WritePolicy {
    bool timed = false;  // give up at `deadline`
    MonotonicClock::time_point deadline{};
    // An ending signal stops the write (IoOutcome::signal); an end's own writes go on.
    bool stops_for_ending_signal = true;
    // Whether a full descriptor is waited for at all; without, what it takes at once goes
    // out and the rest is left (timed_out).
    bool waits_for_room = true;
    // Give up when a full descriptor has taken nothing for this long (zero: never); a
    // slow reader still gets everything, one that stopped holds nobody up for long.
    std::chrono::milliseconds stalled_at_most{0};
    // A full descriptor's wait gives way to a key or a signal (IoOutcome::input or
    // signal, the rest not written): output held up (Scroll Lock, a terminal that stopped
    // reading) must leave the keyboard its way out, and the signals theirs.
    bool gives_way_to_keys_and_signals = false;
};

// Partial writes and EINTR retried, a full descriptor waited for while the signals are
// watched, under the policy's bounds.
WriteResult write_bytes(const Streams& streams, int fd, std::string_view bytes,
                        const WritePolicy& policy);

// A descriptor of its own for what `fd` stands for (`access`: O_RDONLY or O_WRONLY), that
// never blocks, where that can be had: a terminal or a pipe opened again. A regular file
// keeps `fd` (it shares the caller's offset; its writes do not wait for a reader), and so
// does anything that cannot be opened again; a write to those can still block, and an
// ending signal then interrupts it.
int open_again_without_blocking(int fd, int access);

// --- The keyboard on a terminal

struct ByteRead {
    IoOutcome outcome = IoOutcome::nothing;  // done, nothing, ended, signal, hung_up, failed
    int byte = -1;                           // 0 to 255 when done
    int error_number = 0;
};

// One byte without waiting, never a byte more than asked for, so that the key decoder
// takes only the bytes of one key.
ByteRead read_keyboard_byte(const Streams& streams);

// Forgets what the terminal holds typed ahead.
void discard_keyboard_input(const Streams& streams);

// --- Redirected standard input and output

// One byte of redirected input. A read that could wait writes out the buffered text first
// (`flush` tells how that went; one that did not finish gives IoOutcome::signal with it)
// and watches the signals meanwhile.
ByteRead read_input_byte(Streams& streams, WriteResult& flush);

// Whether the next read may have to wait: the input is no file and holds nothing now.
bool input_would_wait(Streams& streams);

// Keeps the text; when the buffer is full it is written out first. Anything but done
// leaves the rest kept for a later flush.
WriteResult keep_output(Streams& streams, std::string_view bytes);

// Writes out what is buffered, under `policy`; what went out is taken off.
WriteResult flush_output(Streams& streams, const WritePolicy& policy);

// Whether so much text waits that the next poll must first make room: beyond this, a
// reserve keeps the polls' own writes from waiting.
bool output_needs_room(const Streams& streams);

// Commits the redirected output to its disk when it is a regular file.
void commit_output();
