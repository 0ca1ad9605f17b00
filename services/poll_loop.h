// The keyboard polls on a terminal, and the fatal stop's wait for a key: the pace, the
// key decoder and the waits put together. It touches nothing itself: it is handed an I/O
// of the PollLoopIo kind (the console's terminal, or in the tests a clock of their own),
// so the same loop runs on both.
#pragma once

#include <concepts>
#include <cstdint>

#include "services/io_outcome.h"
#include "services/key_decoder.h"
#include "services/key_text.h"
#include "services/pace.h"

// Whether a wait ends early when a byte arrives on the keyboard.
enum class KeyboardWatch { ignored, watched };

// What the loop needs of the world around it.
//  now()            the time on the pace's clock
//  wait(watch, t)   sleeps until t (time_point::max(): no time), or until a byte
//                   arrives when watched: timed_out, input, continued, signal, hung_up
//  read_byte()      the next byte of the keyboard without waiting (0 to 255), or -1
//  present()        brings the screen to the model
//  pending()        whether a signal or a hang-up waits to be acted on
//  act()            acts on them: it may end the process, or stop it; a continue puts
//                   the run back together (modes, pace, repaint, blanking) before it
//                   returns, through loop_resume for the pace
//  discard_input()  throws away what the terminal holds typed ahead
template <typename Io>
concept PollLoopIo = requires(Io& io, KeyboardWatch watch, PaceClock::time_point until) {
    { io.now() } -> std::same_as<PaceClock::time_point>;
    { io.wait(watch, until) } -> std::same_as<IoOutcome>;
    { io.read_byte() } -> std::same_as<int>;
    io.present();
    { io.pending() } -> std::same_as<bool>;
    io.act();
    io.discard_input();
};

struct PollLoop {
    PaceSchedule pace;
    KeyDecoder decoder;
    std::uint32_t clears_at_last_poll = 0;  // the model's clear count the last poll saw
};

// The decoder's byte source for one read: it looks at the keyboard only when the poll
// may, and notes what it found.
template <PollLoopIo Io>
struct PollReading {
    Io& io;
    bool may_look;
    bool looked = false;
    bool found_nothing = false;
    bool took_bytes = false;

    int read_byte() {
        if (!may_look) return -1;
        looked = true;
        const int byte = io.read_byte();
        if (byte < 0) {
            found_nothing = true;
            return -1;
        }
        took_bytes = true;
        return byte;
    }
};

template <PollLoopIo Io>
bool loop_act_if_pending(Io& io) {
    if (!io.pending()) return false;
    io.act();
    return true;
}

// Waits until the poll about to run may run. Before each sleep the screen shows the
// model, unless it holds a clear that no poll has drawn over yet (`clear_count` is the
// model's count of clears): the banner follows a clear at once, so a clear is never
// shown on its own.
template <PollLoopIo Io>
void loop_keep_pace(PollLoop& loop, Io& io, std::uint32_t clear_count, PollInput input) {
    const bool drawn_over = clear_count == loop.clears_at_last_poll;
    loop.clears_at_last_poll = clear_count;
    for (;;) {
        const PaceWait wait =
            pace_before_poll(loop.pace, io.now(), decoder_is_waiting(loop.decoder),
                             decoder_release_time(loop.decoder), input);
        if (!wait.sleeps) return;
        // A signal or a hang-up that woke the process takes effect once the polls whose
        // time had come have run, at the time it came: with the text going to a file,
        // every banner due by then is in it.
        if (loop_act_if_pending(io)) continue;
        if (drawn_over) io.present();
        const IoOutcome woken =
            io.wait(wait.watch_input ? KeyboardWatch::watched : KeyboardWatch::ignored, wait.until);
        const PaceClock::time_point now = io.now();
        switch (woken) {
            case IoOutcome::continued:
                // Before anything reads the keyboard: the shell that continued the
                // process may have put its own modes back meanwhile. The console's
                // continue sets the run's again, then takes the pace up from now.
                io.act();
                break;
            case IoOutcome::timed_out:
            case IoOutcome::input:
                pace_after_wait(loop.pace, wait, now, woken == IoOutcome::input);
                break;
            default:
                // A signal, or a hang-up: gone, the keyboard has nothing more to give.
                pace_woken_early(loop.pace, wait, now, woken == IoOutcome::hung_up);
                break;
        }
    }
}

// The poll kept pace for is done.
inline void loop_poll_done(PollLoop& loop) {
    pace_after_poll(loop.pace);
}

// One keyboard poll at its time: at most one key, never a wait for one.
template <PollLoopIo Io>
KeyText loop_poll(PollLoop& loop, Io& io, std::uint32_t clear_count) {
    loop_keep_pace(loop, io, clear_count, PollInput::keyboard);
    PollReading<Io> reading{io, pace_must_look(loop.pace)};
    const KeyText key = decode_key(loop.decoder, reading, pace_poll_time(loop.pace));
    if (reading.looked) pace_looked(loop.pace, io.now(), reading.found_nothing);
    // A prefix that broke leaves the byte that broke it with the decoder: the terminal
    // holds nothing more, so only the pace can know that the next poll has a key to read.
    if (decoder_holds_a_byte(loop.decoder)) pace_byte_held(loop.pace);
    loop_poll_done(loop);
    return key;
}

// Continued after a stop at `now`: the pace taken up from then.
inline void loop_resume(PollLoop& loop, PaceClock::time_point now) {
    pace_resume(loop.pace, now);
}

// The fatal stop's wait: the pause, the type-ahead thrown away, then one key; a key
// that gives no result (an unknown sequence) answers too, once it is whole.
template <PollLoopIo Io>
void loop_wait_for_key(PollLoop& loop, Io& io, PaceClock::duration pause) {
    const PaceClock::time_point paused_until = io.now() + pause;
    while (io.now() < paused_until) {
        if (!loop_act_if_pending(io)) io.wait(KeyboardWatch::ignored, paused_until);
    }
    // Keys typed before the prompt do not answer it.
    io.discard_input();
    discard_pending_keys(loop.decoder);
    bool took_bytes = false;
    for (;;) {
        if (loop_act_if_pending(io)) continue;
        const bool holding = decoder_is_waiting(loop.decoder);
        const IoOutcome woken =
            io.wait(KeyboardWatch::watched,
                    holding ? decoder_release_time(loop.decoder) : PaceClock::time_point::max());
        if (woken != IoOutcome::input && woken != IoOutcome::timed_out) continue;
        PollReading<Io> reading{io, true};
        const KeyText key = decode_key(loop.decoder, reading, io.now());
        took_bytes = took_bytes || reading.took_bytes;
        if (!is_empty(key)) return;
        // A key that gives no result (an unknown sequence, a character without a code
        // page 437 glyph) answers the prompt too, once it is whole.
        if (took_bytes && decoder_is_idle(loop.decoder)) return;
    }
}
