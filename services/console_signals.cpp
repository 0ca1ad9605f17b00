#include "services/console_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

// In the order an end is chosen when several arrive together.
constexpr int END_SIGNALS[] = {SIGHUP, SIGTERM, SIGQUIT};
constexpr int NOTED_SIGNALS[] = {SIGHUP, SIGTERM, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int KEPT_IF_IGNORED[] = {SIGHUP, SIGTSTP};

struct SignalState {
    int pipe_read = -1;
    int pipe_write = -1;
    volatile sig_atomic_t arrived[NSIG] = {};
    volatile sig_atomic_t any = 0;
};

SignalState signals;

void note_signal(int signal_number) {
    const int saved_errno = errno;
    signals.arrived[signal_number] = 1;
    signals.any = 1;
    const char byte = 0;
    // A full pipe already wakes the loop; the byte is only a wake-up.
    [[maybe_unused]] const ssize_t written = write(signals.pipe_write, &byte, 1);
    errno = saved_errno;
}

bool was_ignored(int signal_number) {
    struct sigaction current {};
    return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

bool kept_if_ignored(int signal_number) {
    for (int kept : KEPT_IF_IGNORED)
        if (kept == signal_number) return true;
    return false;
}

void set_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read or write returns EINTR, so the loop can act.
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
}

bool take(int signal_number) {
    if (!signals.arrived[signal_number]) return false;
    signals.arrived[signal_number] = 0;
    return true;
}

// With a standard stream closed at start, a new descriptor would take its number and
// the program would read its own signal pipe as standard input.
int above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return fd;
    close(fd);
    return moved;
}

}  // namespace

bool install_signal_handlers() {
    set_handler(SIGPIPE, SIG_IGN);
    set_handler(SIGINT, SIG_IGN);
    int ends[2];
    const bool piped = pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
    if (piped) {
        signals.pipe_read = above_standard_streams(ends[0]);
        signals.pipe_write = above_standard_streams(ends[1]);
    }
    // Without the pipe the handlers still note the signals and interrupt the waits.
    for (int signal_number : NOTED_SIGNALS) {
        if (kept_if_ignored(signal_number) && was_ignored(signal_number)) continue;
        set_handler(signal_number, note_signal);
    }
    return piped;
}

bool signals_are_pending() {
    return signals.any != 0;
}

int pending_end_signal() {
    for (int signal_number : END_SIGNALS)
        if (signals.arrived[signal_number]) return signal_number;
    return 0;
}

int signal_pipe() {
    return signals.pipe_read;
}

PendingSignals take_pending_signals() {
    signals.any = 0;
    char bytes[64];
    while (signals.pipe_read >= 0 && read(signals.pipe_read, bytes, sizeof bytes) > 0) {
    }
    PendingSignals pending;
    for (int signal_number : END_SIGNALS) {
        if (take(signal_number) && pending.end_signal == 0) pending.end_signal = signal_number;
    }
    pending.stop = take(SIGTSTP);
    pending.resumed = take(SIGCONT);
    pending.resized = take(SIGWINCH);
    return pending;
}

void forget_signal(int signal_number) {
    signals.arrived[signal_number] = 0;
}

void take_default_action(int signal_number) {
    set_handler(signal_number, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    // Back here only after a stop, or when the signal could not end the process.
    set_handler(signal_number, note_signal);
}
