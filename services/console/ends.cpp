#include "services/console/ends.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "services/console/display.h"
#include "services/console/modes.h"
#include "services/console/redirected.h"
#include "services/console/signals.h"

namespace {

using namespace std::chrono_literals;

constexpr int EXIT_FAILED = 1;
// What the screen and the redirected text each may take at an end that cannot wait: the
// two together stay well inside a second.
constexpr auto SCREEN_PATIENCE = 300ms;
constexpr auto TEXT_PATIENCE = 400ms;
constexpr std::string_view PROGRAM_NAME = "lamp";

struct EndState {
    bool ending = false;
    int status = 0;  // of the normal end under way
};

EndState ends;

WritePolicy bounded(std::chrono::milliseconds patience) {
    WritePolicy policy;
    policy.timed = true;
    policy.deadline = MonotonicClock::now() + patience;
    policy.stop_for_ending_signal = false;
    return policy;
}

// The bounded undo: modes first, then the screen, then the text.
void put_back_bounded() {
    leave_run_modes();
    display_end(bounded(SCREEN_PATIENCE));
    if (redirected_text_is_pending()) redirected_flush(bounded(TEXT_PATIENCE));
    redirected_forget_pending();
}

[[noreturn]] void exit_by(int signal_number) {
    take_default_action(signal_number);
    _exit(128 + signal_number);
}

}  // namespace

void restore_terminal_for_stop() {
    leave_run_modes();
    display_end(bounded(SCREEN_PATIENCE));
}

void end_with_status(int status) {
    if (ends.ending) {
        leave_run_modes();
        _exit(status);
    }
    ends.ending = true;
    ends.status = status;
    // The unbounded part: a slow reader still gets every banner; an ending signal or a
    // failure turns this into the end it calls for.
    WritePolicy patient;
    end_if_write_ended(display_end(patient));
    end_if_write_ended(redirected_flush(patient));
    leave_run_modes();
    _exit(status);
}

void end_if_write_ended(const WriteResult& result) {
    switch (result.end) {
        case WriteEnd::done:
        case WriteEnd::timed_out:
            return;
        case WriteEnd::ending:
            end_by_signal(pending_end_signal());
        case WriteEnd::hung_up:
            end_as_hang_up();
        case WriteEnd::failed:
            redirected_forget_pending();
            // A reader that went away ends it like the end of input: a normal end's
            // status stands.
            if (result.error_number == EPIPE) end_with_status(ends.ending ? ends.status : 0);
            if (result.error_number == EIO && display_is_on()) end_as_hang_up();
            end_with_system_error("write error on standard output", result.error_number);
    }
}

void end_by_signal(int signal_number) {
    ends.ending = true;
    put_back_bounded();
    exit_by(signal_number);
}

void end_as_hang_up() {
    ends.ending = true;
    put_back_bounded();
    exit_by(SIGHUP);
}

void end_with_system_error(const char* what, int error_number) {
    ends.ending = true;
    put_back_bounded();
    char line[256];
    const int length =
        std::snprintf(line, sizeof line, "%.*s: %s: %s\n", static_cast<int>(PROGRAM_NAME.size()),
                      PROGRAM_NAME.data(), what, strerror(error_number));
    if (length > 0) {
        const auto size = static_cast<std::size_t>(length) < sizeof line
                              ? static_cast<std::size_t>(length)
                              : sizeof line - 1;
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, size);
    }
    _exit(EXIT_FAILED);
}
