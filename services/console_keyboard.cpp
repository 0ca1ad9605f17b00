#include "services/console_keyboard.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include "services/console_wait.h"
#include "services/key_decoder.h"

namespace {

struct KeyboardState {
    KeyDecoder decoder;
};

KeyboardState keyboard;

// The decoder's byte source for one poll.
struct PollReading {
    bool may_look;
    KeyRead* result;
};

int read_key_byte(void* context) {
    PollReading& reading = *static_cast<PollReading*>(context);
    KeyRead& result = *reading.result;
    if (!reading.may_look || result.hung_up || result.error_number != 0) return -1;
    result.looked = true;
    unsigned char byte;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
        result.took_bytes = true;
        return byte;
    }
    // In raw mode a read that finds nothing returns 0 (someone else may have taken the
    // byte that woke the wait); only the terminal itself can say that it is gone.
    if (got == 0) {
        result.hung_up = has_hung_up(STDIN_FILENO);
    } else if (errno == EIO) {
        result.hung_up = true;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        result.error_number = errno;
    }
    result.found_nothing = !result.hung_up && result.error_number == 0;
    return -1;
}

}  // namespace

KeyRead read_key(MonotonicClock::time_point poll_time, bool may_look) {
    KeyRead result;
    PollReading reading{may_look, &result};
    result.key = decode_key(keyboard.decoder, ByteSource{&reading, read_key_byte}, poll_time);
    return result;
}

bool keyboard_is_idle() {
    return decoder_is_idle(keyboard.decoder);
}

bool keyboard_is_holding_prefix() {
    return decoder_is_waiting(keyboard.decoder);
}

MonotonicClock::time_point keyboard_release_time() {
    return decoder_release_time(keyboard.decoder);
}

void discard_type_ahead() {
    tcflush(STDIN_FILENO, TCIFLUSH);
    discard_pending_keys(keyboard.decoder);
}
