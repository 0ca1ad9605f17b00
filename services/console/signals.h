// The signals the console answers. The handlers only note the signal, in the order the
// signals came, and write one byte to a pipe that every wait watches; the console's loop
// does the work.
#pragma once

#include "services/monotonic_clock.h"

// SIGPIPE and SIGINT ignored; every signal whose default action ends the process
// (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGXFSZ, ...), SIGTSTP, SIGCONT and SIGWINCH noted.
// A SIGHUP or SIGTSTP that the parent had ignored (nohup, a shell without job control)
// stays ignored. False when the pipe cannot be made: without it a signal that lands just
// before a wait would be lost, so the console does not start.
bool install_signal_handlers();

// The pipe's reading end: readable when a signal is waiting to be acted on.
int signal_pipe();

// Empties the pipe, so that a wait that does not act on the signals at once does not
// wake again for the same ones; what arrived stays noted.
void drain_signal_pipe();

struct PendingSignals {
    int end_signal = 0;    // the first ending signal that came; 0 when none
    bool resumed = false;  // SIGCONT
    bool stop = false;     // SIGTSTP, and no SIGCONT came after it
    bool resized = false;  // SIGWINCH
};

// Whether anything arrived since the last take; cheap enough for every poll.
bool signals_are_pending();

// The ending signal that has arrived, if any, without taking it (0 when none).
int pending_end_signal();

// What arrived since the last call, forgotten here. A continue is acted on before a stop
// that came after it; a stop that a continue followed needs only the continue.
PendingSignals take_pending_signals();

// The signal's default action on this process (it ends or stops it), as if no handler
// had been there. For a stop it returns when the process is continued, the handler in
// place again, and what the continue noted forgotten.
void take_default_action(int signal_number);

// Whether a continue has arrived and not yet been taken.
bool continue_is_pending();

// A write to a descriptor that blocks is cut short at `deadline`: from then on a signal
// of the program's own interrupts it (EINTR, or a part written), and nothing is noted.
// False when no timer can be had.
bool arm_write_deadline(MonotonicClock::time_point deadline);
void disarm_write_deadline();
