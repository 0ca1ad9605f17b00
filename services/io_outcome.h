// What a wait, a read or a write found: one word for each thing that can happen at the
// terminal and the standard streams, the same from the poll loop down to the descriptors.
#pragma once

enum class IoOutcome {
    done,       // the write went out whole, the descriptor became ready, the byte was read
    nothing,    // a read that never waits found no byte there now
    timed_out,  // the time given came first (a write: with bytes left)
    input,      // a byte arrived on the keyboard
    continued,  // the process was continued after a stop
    signal,     // a signal arrived, for the console to act on (an ending one, too)
    hung_up,    // a terminal the console uses has gone away
    ended,      // the end of redirected input
    failed,     // the call failed: its error number says why
};
