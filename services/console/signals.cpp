#include "services/console/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace {

// Every signal whose default action ends the process and that can come from outside.
// The ones a fault raises in the process itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS) cannot return to the loop and keep their default action.
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGIO};
constexpr int OTHER_NOTED_SIGNALS[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr int KEPT_IF_IGNORED[] = {SIGHUP, SIGTSTP};

// The timer that cuts a write short at its deadline raises a real-time signal (those
// queue, so one sent from outside meanwhile is not lost) carrying this value.
constexpr int DEADLINE_SIGNAL_VALUE = 0x6c616d70;

struct SignalState {
    int pipe_read = -1;
    int pipe_write = -1;
    // When each signal last came, as a count of the signals noted so far; 0 for none.
    volatile sig_atomic_t arrived[NSIG] = {};
    volatile sig_atomic_t arrivals = 0;
    volatile sig_atomic_t any = 0;
    sigset_t noted{};  // blocked while a handler runs, so that handlers never nest
    bool deadline_timer_made = false;
    timer_t deadline_timer{};
};

SignalState signals;

void note_signal(int signal_number) {
    const int saved_errno = errno;
    signals.arrivals = signals.arrivals + 1;
    signals.arrived[signal_number] = signals.arrivals;
    signals.any = 1;
    const char byte = 0;
    // A full pipe already wakes the loop; the byte is only a wake-up.
    [[maybe_unused]] const ssize_t written = write(signals.pipe_write, &byte, 1);
    errno = saved_errno;
}

// The deadline timer's signal interrupts the write it was set for, and is noted nowhere.
void note_signal_from(int signal_number, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code == SI_TIMER &&
        info->si_value.sival_int == DEADLINE_SIGNAL_VALUE)
        return;
    note_signal(signal_number);
}

bool is_ending(int signal_number) {
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) return true;
    for (int ending : ENDING_SIGNALS)
        if (ending == signal_number) return true;
    return false;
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
    action.sa_mask = signals.noted;
    // No SA_RESTART: a blocking read or write returns EINTR, so the loop can act.
    if (handler == note_signal) {
        action.sa_sigaction = note_signal_from;
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = handler;
        action.sa_flags = 0;
    }
    sigaction(signal_number, &action, nullptr);
}

timespec timespec_at(MonotonicClock::time_point time) {
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    return timespec{static_cast<time_t>(seconds.count()),
                    static_cast<long>((since - seconds).count())};
}

template <typename Each>
void for_each_noted_signal(Each each) {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (is_ending(signal_number)) each(signal_number);
    for (int signal_number : OTHER_NOTED_SIGNALS) each(signal_number);
}

sig_atomic_t take(int signal_number) {
    const sig_atomic_t when = signals.arrived[signal_number];
    signals.arrived[signal_number] = 0;
    return when;
}

// With a standard stream closed at start, a new descriptor would take its number and
// the program would read its own signal pipe as standard input.
int above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

}  // namespace

bool install_signal_handlers() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    signals.pipe_read = above_standard_streams(ends[0]);
    signals.pipe_write = above_standard_streams(ends[1]);
    if (signals.pipe_read < 0 || signals.pipe_write < 0) return false;
    sigemptyset(&signals.noted);
    for_each_noted_signal([](int signal_number) { sigaddset(&signals.noted, signal_number); });
    set_handler(SIGPIPE, SIG_IGN);
    set_handler(SIGINT, SIG_IGN);
    for_each_noted_signal([](int signal_number) {
        if (kept_if_ignored(signal_number) && was_ignored(signal_number)) return;
        set_handler(signal_number, note_signal);
    });
    return true;
}

int signal_pipe() {
    return signals.pipe_read;
}

void drain_signal_pipe() {
    char bytes[64];
    while (signals.pipe_read >= 0 && read(signals.pipe_read, bytes, sizeof bytes) > 0) {
    }
}

bool signals_are_pending() {
    return signals.any != 0;
}

bool continue_is_pending() {
    return signals.arrived[SIGCONT] != 0;
}

int pending_end_signal() {
    int first = 0;
    sig_atomic_t first_when = 0;
    for_each_noted_signal([&](int signal_number) {
        const sig_atomic_t when = signals.arrived[signal_number];
        if (when != 0 && is_ending(signal_number) && (first == 0 || when < first_when)) {
            first = signal_number;
            first_when = when;
        }
    });
    return first;
}

PendingSignals take_pending_signals() {
    // Held off while they are taken, so that one that lands meanwhile is not lost.
    sigset_t before;
    sigprocmask(SIG_BLOCK, &signals.noted, &before);
    signals.any = 0;
    drain_signal_pipe();
    PendingSignals pending;
    pending.end_signal = pending_end_signal();
    for_each_noted_signal([](int signal_number) {
        if (is_ending(signal_number)) take(signal_number);
    });
    const sig_atomic_t stopped = take(SIGTSTP);
    const sig_atomic_t continued = take(SIGCONT);
    pending.resumed = continued != 0;
    pending.stop = stopped != 0 && stopped > continued;
    pending.resized = take(SIGWINCH) != 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return pending;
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
    if (signal_number == SIGTSTP) signals.arrived[SIGCONT] = 0;
}

bool arm_write_deadline(MonotonicClock::time_point deadline) {
    if (!signals.deadline_timer_made) {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGRTMIN;
        event.sigev_value.sival_int = DEADLINE_SIGNAL_VALUE;
        if (timer_create(CLOCK_MONOTONIC, &event, &signals.deadline_timer) != 0) return false;
        signals.deadline_timer_made = true;
    }
    // Again and again after the deadline: a signal that lands just before the write
    // begins would otherwise leave that write blocked.
    itimerspec when{};
    when.it_value = timespec_at(deadline);
    when.it_interval.tv_nsec = 10'000'000;
    return timer_settime(signals.deadline_timer, TIMER_ABSTIME, &when, nullptr) == 0;
}

void disarm_write_deadline() {
    if (!signals.deadline_timer_made) return;
    const itimerspec off{};
    timer_settime(signals.deadline_timer, 0, &off, nullptr);
}
