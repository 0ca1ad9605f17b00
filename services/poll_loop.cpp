#include "services/poll_loop.h"

namespace {

// The decoder's byte source for one read: it looks at the keyboard only when the poll
// may, and notes what it found.
struct Reading {
    const PollLoopIo* io;
    bool may_look;
    bool looked = false;
    bool found_nothing = false;
    bool took_bytes = false;
};

int read_for_key(void* context) {
    Reading& reading = *static_cast<Reading*>(context);
    if (!reading.may_look) return -1;
    reading.looked = true;
    const int byte = reading.io->read_byte(reading.io->context);
    if (byte < 0) {
        reading.found_nothing = true;
        return -1;
    }
    reading.took_bytes = true;
    return byte;
}

KeyText read_key(PollLoop& loop, Reading& reading, PaceClock::time_point time) {
    return decode_key(loop.decoder, ByteSource{&reading, read_for_key}, time);
}

bool act_if_pending(const PollLoopIo& io) {
    if (!io.pending(io.context)) return false;
    io.act(io.context);
    return true;
}

}  // namespace

void loop_keep_pace(PollLoop& loop, std::uint32_t clear_count, bool reads_every_poll) {
    const PollLoopIo& io = loop.io;
    const bool drawn_over = clear_count == loop.clears_at_last_poll;
    loop.clears_at_last_poll = clear_count;
    for (;;) {
        const PaceWait wait =
            pace_before_poll(loop.pace, io.now(io.context), decoder_is_waiting(loop.decoder),
                             decoder_release_time(loop.decoder), reads_every_poll);
        if (!wait.wait) return;
        // A signal or a hang-up that woke the process takes effect once the polls whose
        // time had come have run, at the time it came: with the text going to a file,
        // every banner due by then is in it.
        if (act_if_pending(io)) continue;
        if (drawn_over) io.present(io.context);
        const LoopWake wake = io.wait(io.context, wait.watch_input, wait.until);
        const PaceClock::time_point now = io.now(io.context);
        switch (wake) {
            case LoopWake::continued:
                // Before anything reads the keyboard: the shell that continued the
                // process may have put its own modes back meanwhile, and the console's
                // continue sets the run's again, then takes the pace up from now (the
                // stop may have come as soon as the sleep began: none of the polls the
                // sleep stood for has had its time on the screen yet).
                io.act(io.context);
                break;
            case LoopWake::signal:
            case LoopWake::hung_up:
                // Gone, the keyboard has nothing more to give.
                pace_woken_early(loop.pace, wait, now, wake == LoopWake::hung_up);
                break;
            case LoopWake::timed_out:
            case LoopWake::input:
                pace_after_wait(loop.pace, wait, now, wake == LoopWake::input);
                break;
        }
    }
}

void loop_poll_done(PollLoop& loop) {
    pace_after_poll(loop.pace);
}

KeyText loop_poll(PollLoop& loop, std::uint32_t clear_count) {
    loop_keep_pace(loop, clear_count, false);
    Reading reading{&loop.io, pace_must_look(loop.pace)};
    const KeyText key = read_key(loop, reading, pace_poll_time(loop.pace));
    if (reading.looked) pace_looked(loop.pace, loop.io.now(loop.io.context), reading.found_nothing);
    // A prefix that broke leaves the byte that broke it with the decoder: the terminal
    // holds nothing more, so only the pace can know that the next poll has a key to read.
    if (decoder_holds_a_byte(loop.decoder)) pace_byte_held(loop.pace);
    loop_poll_done(loop);
    return key;
}

void loop_resume(PollLoop& loop, PaceClock::time_point now) {
    pace_resume(loop.pace, now);
}

void loop_wait_for_key(PollLoop& loop, PaceClock::duration pause) {
    const PollLoopIo& io = loop.io;
    const PaceClock::time_point paused_until = io.now(io.context) + pause;
    while (io.now(io.context) < paused_until) {
        if (!act_if_pending(io)) io.wait(io.context, false, paused_until);
    }
    // Keys typed before the prompt do not answer it.
    io.discard_input(io.context);
    discard_pending_keys(loop.decoder);
    bool took_bytes = false;
    for (;;) {
        if (act_if_pending(io)) continue;
        const bool holding = decoder_is_waiting(loop.decoder);
        const LoopWake wake =
            io.wait(io.context, true,
                    holding ? decoder_release_time(loop.decoder) : PaceClock::time_point::max());
        if (wake != LoopWake::input && wake != LoopWake::timed_out) continue;
        Reading reading{&io, true};
        const KeyText key = read_key(loop, reading, io.now(io.context));
        took_bytes = took_bytes || reading.took_bytes;
        if (!is_empty(key)) return;
        // A key that gives no result (an unknown sequence, a character without a code
        // page 437 glyph) answers the prompt too, once it is whole.
        if (took_bytes && decoder_is_idle(loop.decoder)) return;
    }
}
