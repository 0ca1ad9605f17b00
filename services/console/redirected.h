// Standard input and output when they are not terminals: one byte per read, and text
// kept in a buffer of fixed size until it is written out.
#pragma once

#include <string_view>

#include "services/console/write.h"

inline constexpr int INPUT_ENDED = -1;        // the end of the input
inline constexpr int INPUT_INTERRUPTED = -2;  // a signal came while waiting for a byte
inline constexpr int INPUT_FAILED = -3;       // errno says why
inline constexpr int INPUT_HUNG_UP = -4;      // a terminal the console uses went away

// Set once at start: where the redirected text is written.
void redirected_output_to(int fd);

// One byte (0 to 255), INPUT_ENDED, INPUT_INTERRUPTED or INPUT_FAILED. A read that could
// wait writes out the buffered text first (`flush` tells how that went; a failure there
// returns INPUT_INTERRUPTED with `flush` not done) and watches the signals meanwhile.
int redirected_read_byte(WriteResult& flush);

// Whether the next read may have to wait: the input is no file and holds nothing now.
bool redirected_input_would_wait();

// Whether so much text waits that the next poll must first make room: beyond this, a
// reserve keeps the polls' own writes from waiting.
bool redirected_output_needs_room();

// The redirected output's descriptor, for a wait for room.
int redirected_output_fd();

// Keeps the text; when the buffer is full it is written out first. Anything but
// WriteEnd::done leaves the rest kept for a later flush.
WriteResult redirected_write(std::string_view bytes);

// Writes out what is buffered, under `policy`; what went out is taken off.
WriteResult redirected_flush(const WritePolicy& policy);

bool redirected_text_is_pending();

// The text that could not be written: forgotten, so that no end writes it twice.
void redirected_forget_pending();

// Commits the redirected output to its disk when it is a regular file.
void redirected_commit();
