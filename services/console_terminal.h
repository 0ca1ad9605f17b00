// What the rest of the terminal console shares with the redirected streams: waits that
// keep acting on signals, and the ends that failures call for.
#pragma once

// Acts on the signals that have arrived: ends, stops, resumes, resizes.
void console_act_on_signals();

// Waits until `fd` is ready for `events`, acting on signals meanwhile. Ends the process
// when the terminal goes away.
void console_wait_for(int fd, short events);

// Puts the terminal back, writes one line on standard error naming the error, and ends
// with status 1.
[[noreturn]] void end_with_system_error(const char* what, int error_number);
