#include "services/console_redirected.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "services/console.h"
#include "services/console_terminal.h"
#include "services/text_screen.h"

namespace {

constexpr std::size_t FLUSH_THRESHOLD = 64 * 1024;
// How long an end waits for a full pipe to take the last of the output.
constexpr int END_FLUSH_PATIENCE_MS = 1000;

struct RedirectedState {
    std::string pending_output;
    bool input_checked = false;
    bool input_is_file = false;  // a regular file: a read never waits
};

RedirectedState redirected;

bool input_is_file() {
    if (!redirected.input_checked) {
        struct stat status {};
        redirected.input_is_file = fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode);
        redirected.input_checked = true;
    }
    return redirected.input_is_file;
}

bool input_ready_now() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        ready = poll(&input, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// Before a read that could wait: the output goes out first, and the wait watches the
// signals too, so that SIGTERM or a resize is not held up by a quiet pipe.
void wait_for_input() {
    if (input_is_file() || input_ready_now()) return;
    redirected_flush();
    console_wait_for(STDIN_FILENO, POLLIN);
}

}  // namespace

int redirected_read_byte() {
    unsigned char byte;
    for (;;) {
        wait_for_input();
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got == 0) return END_OF_INPUT;
        if (errno == EINTR) {
            console_act_on_signals();
            continue;
        }
        // A non-blocking descriptor from the parent: the next turn waits for it.
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
        end_with_system_error("read error on standard input", errno);
    }
}

void redirected_write(std::string_view bytes) {
    redirected.pending_output.append(bytes);
    if (redirected.pending_output.size() >= FLUSH_THRESHOLD) redirected_flush();
}

void redirected_flush() {
    std::string& out = redirected.pending_output;
    while (!out.empty()) {
        const ssize_t done = write(STDOUT_FILENO, out.data(), out.size());
        if (done > 0) {
            // Taken off at once: an end signal acted on below flushes only the rest.
            out.erase(0, static_cast<std::size_t>(done));
            continue;
        }
        if (done < 0 && errno == EINTR) {
            console_act_on_signals();
            continue;
        }
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            console_wait_for(STDOUT_FILENO, POLLOUT);
            continue;
        }
        const int error_number = done < 0 ? errno : EIO;
        out.clear();
        if (error_number == EPIPE) console_end(current_screen(), 0);
        end_with_system_error("write error on standard output", error_number);
    }
}

void redirected_flush_at_end() {
    std::string& out = redirected.pending_output;
    while (!out.empty()) {
        const ssize_t done = write(STDOUT_FILENO, out.data(), out.size());
        if (done > 0) {
            out.erase(0, static_cast<std::size_t>(done));
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd output{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&output, 1, END_FLUSH_PATIENCE_MS) <= 0) break;
        } else {
            break;
        }
    }
    out.clear();
}
