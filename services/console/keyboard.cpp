#include "services/console/keyboard.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include "services/console/wait.h"

namespace {

int keyboard_fd = STDIN_FILENO;

}  // namespace

void read_keyboard_from(int fd) {
    keyboard_fd = fd;
}

KeyboardByte read_keyboard_byte() {
    KeyboardByte result;
    unsigned char byte;
    const ssize_t got = read(keyboard_fd, &byte, 1);
    if (got == 1) {
        result.byte = byte;
        return result;
    }
    // In raw mode a read that finds nothing returns 0 (someone else may have taken the
    // byte that woke the wait); only the terminal itself can say that it is gone.
    if (got == 0) {
        result.hung_up = has_hung_up(keyboard_fd);
    } else if (errno == EIO) {
        result.hung_up = true;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        result.error_number = errno;
    }
    return result;
}

void discard_keyboard_input() {
    tcflush(STDIN_FILENO, TCIFLUSH);
}
