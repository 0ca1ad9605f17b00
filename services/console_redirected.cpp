#include "services/console_redirected.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "services/console.h"
#include "services/text_screen.h"

namespace {

constexpr std::size_t FLUSH_THRESHOLD = 64 * 1024;

struct RedirectedState {
    std::string pending_output;
};

RedirectedState redirected;

bool read_would_block() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        ready = poll(&input, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

}  // namespace

int redirected_read_byte() {
    if (!redirected.pending_output.empty() && read_would_block()) redirected_flush();
    unsigned char byte;
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got == 0) return END_OF_INPUT;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor from the parent: wait for it like a device.
            pollfd input{STDIN_FILENO, POLLIN, -1};
            poll(&input, 1, -1);
            continue;
        }
        end_with_system_error("read error on standard input", errno);
    }
}

void redirected_write(std::string_view bytes) {
    redirected.pending_output.append(bytes);
    if (redirected.pending_output.size() >= FLUSH_THRESHOLD) redirected_flush();
}

void redirected_flush() {
    std::string& out = redirected.pending_output;
    std::size_t written = 0;
    while (written < out.size()) {
        const ssize_t done = write(STDOUT_FILENO, out.data() + written, out.size() - written);
        if (done > 0) {
            written += static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd output{STDOUT_FILENO, POLLOUT, 0};
            poll(&output, 1, -1);
            continue;
        }
        const int error_number = done < 0 ? errno : EIO;
        out.clear();
        if (error_number == EPIPE) console_end(current_screen(), 0);
        end_with_system_error("write error on standard output", error_number);
    }
    out.clear();
}
