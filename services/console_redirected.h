// Standard input and output when they are not terminals: one byte per read, buffered
// writes, and the ends that their failures call for.
#pragma once

#include <string_view>

// One byte, or END_OF_INPUT; flushes pending output first when the read could block.
int redirected_read_byte();
void redirected_write(std::string_view bytes);
// Writes out what is buffered. A broken pipe ends the program like the end of input.
void redirected_flush();
// For the ends that cannot go back to the loop (a signal, a hang-up, an error): what can
// go out goes out, and a failure is let be.
void redirected_flush_at_end();
