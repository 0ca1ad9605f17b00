// The keyboard on a terminal: the key decoder fed one byte at a time from standard
// input, never a byte past the key being decoded. The one key path for the banner's polls
// and for the fatal stop's wait.
#pragma once

#include "services/key_text.h"
#include "services/monotonic_clock.h"

struct KeyRead {
    KeyText key;
    bool looked = false;         // the keyboard itself was read
    bool found_nothing = false;  // the decoder asked for a byte and none was there
    bool took_bytes = false;
    bool hung_up = false;  // the terminal has gone away
    int error_number = 0;  // a read failed for another reason
};

// One poll standing for `poll_time`. When `may_look` is false nothing can have arrived in
// time for this poll, so no system call is made, though a held prefix may still be
// released as its own key.
KeyRead read_key(MonotonicClock::time_point poll_time, bool may_look);

// Nothing is held by the decoder: the last key taken is whole.
bool keyboard_is_idle();

// Whether a held prefix (a lone Esc) waits to become a key, and from when.
bool keyboard_is_holding_prefix();
MonotonicClock::time_point keyboard_release_time();

// Forgets the type-ahead: what the terminal holds and what the decoder holds.
void discard_type_ahead();
