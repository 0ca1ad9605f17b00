// The signals the terminal console answers. The handlers only note the signal and write
// one byte to a pipe that every wait watches; the console's loop does the work.
#pragma once

// SIGPIPE and SIGINT ignored; SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT and SIGWINCH
// noted. A SIGHUP or SIGTSTP that the parent had ignored (nohup, a shell without job
// control) stays ignored. False when the pipe cannot be made.
bool install_signal_handlers();

// The pipe's reading end: readable when a signal is waiting to be acted on.
int signal_pipe();

struct PendingSignals {
    int end_signal = 0;  // SIGTERM, SIGHUP or SIGQUIT; 0 when none
    bool stop = false;   // SIGTSTP
    bool resumed = false;  // SIGCONT
    bool resized = false;  // SIGWINCH
};

// Whether anything arrived since the last take; cheap enough for every poll.
bool signals_are_pending();

// What arrived since the last call, the pipe emptied.
PendingSignals take_pending_signals();

// The end signal that has arrived, if any, without taking it (0 when none).
int pending_end_signal();

// Forgets that the signal arrived (a continue that the stop's own resume has answered).
void forget_signal(int signal_number);

// The signal's default action on this process (it ends or stops it), as if no handler
// had been there. For a stop it returns when the process is continued, the handler in
// place again.
void take_default_action(int signal_number);
