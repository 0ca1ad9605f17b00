#include "services/console/redirected.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "services/console/wait.h"

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;
// What the polls between two waits for room may write without waiting themselves: a
// redraw writes a few hundred bytes, and the polls that catch up after a wait a hundred
// milliseconds' worth of them.
constexpr std::size_t OUTPUT_RESERVE = 16 * 1024;

struct RedirectedState {
    int output_fd = STDOUT_FILENO;
    char output[OUTPUT_BUFFER_SIZE];
    std::size_t output_length = 0;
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

void take_off_front(std::size_t count) {
    std::memmove(redirected.output, redirected.output + count, redirected.output_length - count);
    redirected.output_length -= count;
}

}  // namespace

bool redirected_input_would_wait() {
    return !input_is_file() && !input_ready_now();
}

void redirected_output_to(int fd) {
    redirected.output_fd = fd;
}

int redirected_read_byte(WriteResult& flush) {
    flush = WriteResult{};
    // Before a read that could wait: the text goes out first, and the wait watches the
    // signals too, so that SIGTERM or a resize is not held up by a quiet pipe.
    if (redirected_input_would_wait()) {
        flush = redirected_flush(WritePolicy{});
        if (flush.end != WriteEnd::done) return INPUT_INTERRUPTED;
        const Wake wake = wait_for(STDIN_FILENO, POLLIN, false, {});
        if (wake == Wake::signal) return INPUT_INTERRUPTED;
        if (wake == Wake::hung_up) return INPUT_HUNG_UP;
    }
    unsigned char byte;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return byte;
    if (got == 0) return INPUT_ENDED;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return INPUT_INTERRUPTED;
    return INPUT_FAILED;
}

WriteResult redirected_write(std::string_view bytes) {
    while (!bytes.empty()) {
        if (redirected.output_length == OUTPUT_BUFFER_SIZE) {
            const WriteResult flushed = redirected_flush(WritePolicy{});
            if (flushed.end != WriteEnd::done) {
                // Kept for the end: what does not fit now is let go with the rest.
                return flushed;
            }
        }
        const std::size_t room = OUTPUT_BUFFER_SIZE - redirected.output_length;
        const std::size_t taken = bytes.size() < room ? bytes.size() : room;
        std::memcpy(redirected.output + redirected.output_length, bytes.data(), taken);
        redirected.output_length += taken;
        bytes.remove_prefix(taken);
    }
    return WriteResult{};
}

WriteResult redirected_flush(const WritePolicy& policy) {
    const WriteResult result =
        write_bytes(redirected.output_fd,
                    std::string_view(redirected.output, redirected.output_length), policy);
    take_off_front(result.written);
    return result;
}

bool redirected_output_needs_room() {
    return redirected.output_length > OUTPUT_BUFFER_SIZE - OUTPUT_RESERVE;
}

int redirected_output_fd() {
    return redirected.output_fd;
}

bool redirected_text_is_pending() {
    return redirected.output_length > 0;
}

void redirected_forget_pending() {
    redirected.output_length = 0;
}

void redirected_commit() {
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode)) fdatasync(STDOUT_FILENO);
}
