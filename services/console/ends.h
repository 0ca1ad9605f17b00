// Every way out: the one undo of what start changed, run on each of them. The terminal's
// modes come back first (that needs no write), then what can still go out, then the end
// itself. An end that a signal or a failure calls for is over within a second, whatever
// the output does.
#pragma once

#include "services/console/write.h"

// The terminal as it was, for a stop: modes, colours, cursor. Bounded in time.
void restore_terminal_for_stop();

// The normal end: the last frame, the redirected text written out (as long as it takes,
// an ending signal still ends it), the terminal put back, and the status.
[[noreturn]] void end_with_status(int status);

// The end a write that did not finish calls for: none when it went out or ran out of
// time, else the signal's, the hang-up's, or the failure's (a reader gone: as the end of
// input).
void end_if_write_ended(const WriteResult& result);

// The terminal put back, then the signal's own default action ends the process.
[[noreturn]] void end_by_signal(int signal_number);

// The terminal has gone: what can be put back is, and the process ends as a hang-up
// would end it.
[[noreturn]] void end_as_hang_up();

// The terminal put back, one line on standard error naming the error, status 1.
[[noreturn]] void end_with_system_error(const char* what, int error_number);
