#include "services/console/streams.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "services/console/signals.h"

namespace {

using namespace std::chrono_literals;

constexpr auto FAILED_WAIT_PAUSE = 10ms;
constexpr short HANG_UP_EVENTS = POLLHUP | POLLERR | POLLNVAL;
// What the polls between two waits for room may write without waiting themselves: a
// redraw writes a few hundred bytes, and the polls that catch up after a wait a hundred
// milliseconds' worth of them.
constexpr std::size_t OUTPUT_RESERVE = 16 * 1024;

timespec timespec_for(MonotonicClock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(rest.count())};
}

bool reports_hang_up(const pollfd& watched) {
    return (watched.revents & HANG_UP_EVENTS) != 0;
}

// --- Writes

bool ending_signal_stops(const WritePolicy& policy) {
    return policy.stops_for_ending_signal && pending_end_signal() != 0;
}

bool can_block(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || S_ISREG(status.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

bool past(const WritePolicy& policy) {
    return policy.timed && MonotonicClock::now() >= policy.deadline;
}

WriteResult stopped(WriteResult result, IoOutcome outcome, int error_number = 0) {
    result.outcome = outcome;
    result.error_number = error_number;
    return result;
}

// The wait for room in a full descriptor, under the policy's bounds.
IoOutcome wait_for_room(const Streams& streams, int fd, const WritePolicy& policy) {
    if (!policy.waits_for_room) return IoOutcome::timed_out;
    WaitFor room{fd, POLLOUT, policy.gives_way_to_keys_and_signals, policy.timed, policy.deadline};
    if (policy.stalled_at_most.count() > 0) {
        const MonotonicClock::time_point stalled = MonotonicClock::now() + policy.stalled_at_most;
        room.until = room.timed && room.until < stalled ? room.until : stalled;
        room.timed = true;
    }
    return wait_for(streams, room);
}

// `cut_at_deadline`: the deadline timer interrupts this write, which then stops.
WriteResult write_until_done(const Streams& streams, int fd, std::string_view bytes,
                             const WritePolicy& policy, bool cut_at_deadline) {
    WriteResult result;
    while (result.written < bytes.size()) {
        const std::string_view rest(bytes.data() + result.written, bytes.size() - result.written);
        const ssize_t done = write(fd, rest.data(), rest.size());
        if (done > 0) {
            result.written += static_cast<std::size_t>(done);
            if (result.written == bytes.size()) break;
            // Cut short by a signal: the next write would block again.
            if (ending_signal_stops(policy) && can_block(fd))
                return stopped(result, IoOutcome::signal);
            if (cut_at_deadline && past(policy)) return stopped(result, IoOutcome::timed_out);
            continue;
        }
        const int error_number = done < 0 ? errno : EIO;
        // A signal that ends the process may be why the write failed (SIGXFSZ and EFBIG).
        if (ending_signal_stops(policy)) return stopped(result, IoOutcome::signal);
        if (error_number == EINTR) {
            if (cut_at_deadline && past(policy)) return stopped(result, IoOutcome::timed_out);
            continue;
        }
        if (error_number != EAGAIN && error_number != EWOULDBLOCK)
            return stopped(result, IoOutcome::failed, error_number);
        const IoOutcome room = wait_for_room(streams, fd, policy);
        if (room == IoOutcome::timed_out || room == IoOutcome::hung_up || room == IoOutcome::input)
            return stopped(result, room);
        if (room == IoOutcome::signal && policy.gives_way_to_keys_and_signals)
            return stopped(result, room);
        if (ending_signal_stops(policy)) return stopped(result, IoOutcome::signal);
    }
    return result;
}

// --- Redirected input and output

bool input_is_file(Streams& streams) {
    if (!streams.input_checked) {
        struct stat status {};
        streams.input_is_file = fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode);
        streams.input_checked = true;
    }
    return streams.input_is_file;
}

bool input_ready_now() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        ready = poll(&input, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

void take_off_front(Streams& streams, std::size_t count) {
    std::memmove(streams.output, streams.output + count, streams.output_length - count);
    streams.output_length -= count;
}

}  // namespace

IoOutcome wait_for(const Streams& streams, const WaitFor& what) {
    enum { SIGNAL_PIPE, WAITED, KEYBOARD, SCREEN, WATCHED };
    const short keyboard_events = what.keyboard_too && streams.keyboard_fd >= 0 ? POLLIN : 0;
    for (;;) {
        // Watched with no events: the terminals report only that they went away.
        pollfd watched[WATCHED] = {
            {signal_pipe(), POLLIN, 0},
            {what.fd, what.events, 0},
            {streams.keyboard_fd, keyboard_events, 0},
            {streams.screen_fd, 0, 0},
        };
        timespec timeout{};
        const timespec* timeout_pointer = nullptr;
        if (what.timed) {
            const MonotonicClock::time_point now = MonotonicClock::now();
            if (now >= what.until) return IoOutcome::timed_out;
            timeout = timespec_for(what.until - now);
            timeout_pointer = &timeout;
        }
        const int ready = ppoll(watched, WATCHED, timeout_pointer, nullptr);
        if (ready < 0 && errno == EINTR) {
            drain_signal_pipe();
            return IoOutcome::signal;
        }
        if (ready < 0) {
            const timespec pause = what.timed ? timeout : timespec_for(FAILED_WAIT_PAUSE);
            nanosleep(&pause, nullptr);
            return what.timed ? IoOutcome::timed_out : IoOutcome::done;
        }
        if (ready == 0) continue;  // the clock above decides when the time has come
        if (watched[SIGNAL_PIPE].revents != 0) {
            drain_signal_pipe();
            return IoOutcome::signal;
        }
        if (reports_hang_up(watched[KEYBOARD]) || reports_hang_up(watched[SCREEN]))
            return IoOutcome::hung_up;
        if (watched[WAITED].revents != 0) {
            const bool terminal = what.fd == streams.keyboard_fd || what.fd == streams.screen_fd;
            if (terminal && (watched[WAITED].revents & what.events) == 0) return IoOutcome::hung_up;
            return what.fd == streams.keyboard_fd ? IoOutcome::input : IoOutcome::done;
        }
        if ((watched[KEYBOARD].revents & keyboard_events) != 0) return IoOutcome::input;
    }
}

bool has_hung_up(int fd) {
    pollfd watched{fd, 0, 0};
    return poll(&watched, 1, 0) > 0 && reports_hang_up(watched);
}

// An ending signal stops only a write that cannot go on at once: one that goes through
// is finished, so that text written to a file is never cut by a signal. A write with a
// deadline to a descriptor that blocks (one that could not be opened again without
// blocking: a socket, or no descriptor left to open) is interrupted at the deadline;
// a regular file is never cut.
WriteResult write_bytes(const Streams& streams, int fd, std::string_view bytes,
                        const WritePolicy& policy) {
    if (!policy.timed || !can_block(fd)) return write_until_done(streams, fd, bytes, policy, false);
    if (past(policy)) {
        WriteResult late;
        late.outcome = bytes.empty() ? IoOutcome::done : IoOutcome::timed_out;
        return late;
    }
    const bool armed = arm_write_deadline(policy.deadline);
    const WriteResult result = write_until_done(streams, fd, bytes, policy, armed);
    if (armed) disarm_write_deadline();
    return result;
}

int open_again_without_blocking(int fd, int access) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return fd;
    if (!S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode)) return fd;
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int opened = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return fd;
    // Above the standard streams, so that a closed one is never taken.
    if (opened > STDERR_FILENO) return opened;
    const int moved = fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(opened);
    return moved < 0 ? fd : moved;
}

ByteRead read_keyboard_byte(const Streams& streams) {
    ByteRead result;
    unsigned char byte;
    const ssize_t got = read(streams.keyboard_read_fd, &byte, 1);
    if (got == 1) {
        result.outcome = IoOutcome::done;
        result.byte = byte;
        return result;
    }
    // In raw mode a read that finds nothing returns 0 (someone else may have taken the
    // byte that woke the wait); only the terminal itself can say that it is gone.
    if (got == 0) {
        if (has_hung_up(streams.keyboard_read_fd)) result.outcome = IoOutcome::hung_up;
    } else if (errno == EIO) {
        result.outcome = IoOutcome::hung_up;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        result.outcome = IoOutcome::failed;
        result.error_number = errno;
    }
    return result;
}

void discard_keyboard_input(const Streams& streams) {
    tcflush(streams.keyboard_read_fd, TCIFLUSH);
}

bool input_would_wait(Streams& streams) {
    return !input_is_file(streams) && !input_ready_now();
}

ByteRead read_input_byte(Streams& streams, WriteResult& flush) {
    flush = WriteResult{};
    ByteRead result;
    // Before a read that could wait: the text goes out first, and the wait watches the
    // signals too, so that SIGTERM or a resize is not held up by a quiet pipe.
    if (input_would_wait(streams)) {
        flush = flush_output(streams, WritePolicy{});
        result.outcome = IoOutcome::signal;
        if (flush.outcome != IoOutcome::done) return result;
        const IoOutcome woken = wait_for(streams, WaitFor{STDIN_FILENO, POLLIN});
        if (woken == IoOutcome::signal || woken == IoOutcome::hung_up) {
            result.outcome = woken;
            return result;
        }
    }
    unsigned char byte;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
        result.outcome = IoOutcome::done;
        result.byte = byte;
    } else if (got == 0) {
        result.outcome = IoOutcome::ended;
    } else if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        result.outcome = IoOutcome::signal;
    } else {
        result.outcome = IoOutcome::failed;
        result.error_number = errno;
    }
    return result;
}

WriteResult keep_output(Streams& streams, std::string_view bytes) {
    while (!bytes.empty()) {
        if (streams.output_length == OUTPUT_BUFFER_SIZE) {
            const WriteResult flushed = flush_output(streams, WritePolicy{});
            // Kept for the end: what does not fit now is let go with the rest.
            if (flushed.outcome != IoOutcome::done) return flushed;
        }
        const std::size_t room = OUTPUT_BUFFER_SIZE - streams.output_length;
        const std::size_t taken = bytes.size() < room ? bytes.size() : room;
        std::memcpy(streams.output + streams.output_length, bytes.data(), taken);
        streams.output_length += taken;
        bytes.remove_prefix(taken);
    }
    return WriteResult{};
}

WriteResult flush_output(Streams& streams, const WritePolicy& policy) {
    const WriteResult result =
        write_bytes(streams, streams.output_fd,
                    std::string_view(streams.output, streams.output_length), policy);
    take_off_front(streams, result.written);
    return result;
}

bool output_needs_room(const Streams& streams) {
    return streams.output_length > OUTPUT_BUFFER_SIZE - OUTPUT_RESERVE;
}

void commit_output() {
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode)) fdatasync(STDOUT_FILENO);
}
