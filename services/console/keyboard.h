// The keyboard on a terminal: one byte at a time from standard input, never a byte more
// than asked for, so that the key decoder above takes only the bytes of one key.
#pragma once

struct KeyboardByte {
    int byte = -1;         // 0 to 255; -1 when none is there now
    bool hung_up = false;  // the terminal has gone away
    int error_number = 0;  // the read failed for another reason
};

// Set once at start: the descriptor the keyboard is read through (standard input, or
// the same terminal opened again so that a read never waits).
void read_keyboard_from(int fd);

// One byte without waiting.
KeyboardByte read_keyboard_byte();

// Forgets what the terminal holds typed ahead.
void discard_keyboard_input();
