/*
 * Blocks in a single ppoll on the signal pipe, one descriptor of the caller's, and the two
 * terminals recorded beforehand by watch_terminals_for_hang_up. Both public waits go through
 * wait_watching, which turns what poll reports into one Wake value and leaves acting on it to the
 * caller. Signals come first, then a terminal's hang-up, the descriptor, and last the keyboard.
 * The terminals are shared state without a lock; until they are set, both are -1, which poll
 * skips.
 */
#include "services/console/wait.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include "services/console/signals.h"

namespace {

using namespace std::chrono_literals;

constexpr auto FAILED_WAIT_PAUSE = 10ms;
constexpr short HANG_UP_EVENTS = POLLHUP | POLLERR | POLLNVAL;

struct WaitState {
    int keyboard_fd = -1;
    int screen_fd = -1;
};

WaitState waits;

// Splits the time so that the nanoseconds stay below one second, as ppoll requires: 1500 ms
// becomes 1 s and 500000000 ns. The duration must not be negative; the caller returns before that
// can happen.
timespec timespec_for(MonotonicClock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(rest.count())};
}

bool reports_hang_up(const pollfd& watched) {
    return (watched.revents & HANG_UP_EVENTS) != 0;
}

}  // namespace

void watch_terminals_for_hang_up(int keyboard_fd, int screen_fd) {
    waits.keyboard_fd = keyboard_fd;
    waits.screen_fd = screen_fd;
}

namespace {

Wake wait_watching(int fd, short events, bool timed, MonotonicClock::time_point until,
                   short keyboard_events) {
    enum { SIGNAL_PIPE, WAITED, KEYBOARD, SCREEN, WATCHED };
    for (;;) {
        // Watched with no events: the terminals report only that they went away.
        pollfd watched[WATCHED] = {
            {signal_pipe(), POLLIN, 0},
            {fd, events, 0},
            {waits.keyboard_fd, keyboard_events, 0},
            {waits.screen_fd, 0, 0},
        };
        timespec timeout{};
        const timespec* timeout_pointer = nullptr;
        if (timed) {
            const MonotonicClock::time_point now = MonotonicClock::now();
            if (now >= until) return Wake::timed_out;
            timeout = timespec_for(until - now);
            timeout_pointer = &timeout;
        }
        const int ready = ppoll(watched, WATCHED, timeout_pointer, nullptr);
        if (ready < 0 && errno == EINTR) {
            drain_signal_pipe();
            return Wake::signal;
        }
        // Sleeping here keeps a caller that retries from spinning: a timed wait sleeps its
        // remaining time, an untimed one 10 ms and then claims readiness, so ready does not
        // promise that a read will find something.
        if (ready < 0) {
            const timespec pause = timed ? timeout : timespec_for(FAILED_WAIT_PAUSE);
            nanosleep(&pause, nullptr);
            return timed ? Wake::timed_out : Wake::ready;
        }
        if (ready == 0) continue;  // the clock above decides when the time has come
        if (watched[SIGNAL_PIPE].revents != 0) {
            drain_signal_pipe();
            return Wake::signal;
        }
        if (reports_hang_up(watched[KEYBOARD]) || reports_hang_up(watched[SCREEN]))
            return Wake::hung_up;
        if (watched[WAITED].revents != 0) {
            const bool terminal = fd == waits.keyboard_fd || fd == waits.screen_fd;
            // For a descriptor that is no terminal, a hang-up or error alone counts as ready, and
            // the caller's own read or write meets it.
            if (terminal && (watched[WAITED].revents & events) == 0) return Wake::hung_up;
            return Wake::ready;
        }
        if ((watched[KEYBOARD].revents & keyboard_events) != 0) return Wake::keyboard;
    }
}

}  // namespace

Wake wait_for(int fd, short events, bool timed, MonotonicClock::time_point until) {
    return wait_watching(fd, events, timed, until, 0);
}

Wake wait_for_fd_or_keyboard(int fd, short events) {
    // Without a keyboard no key is asked for, and with no time limit only an event, a signal or a
    // failed poll ends the wait.
    return wait_watching(fd, events, false, {}, waits.keyboard_fd >= 0 ? POLLIN : 0);
}

bool has_hung_up(int fd) {
    pollfd watched{fd, 0, 0};
    return poll(&watched, 1, 0) > 0 && reports_hang_up(watched);
}
