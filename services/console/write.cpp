#include "services/console/write.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/console/signals.h"
#include "services/console/wait.h"

namespace {

bool ending_signal_stops(const WritePolicy& policy) {
    return policy.stop_for_ending_signal && pending_end_signal() != 0;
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

// `cut_at_deadline`: the deadline timer interrupts this write, which then stops.
WriteResult write_until_done(int fd, std::string_view bytes, const WritePolicy& policy,
                             bool cut_at_deadline) {
    WriteResult result;
    while (result.written < bytes.size()) {
        const std::string_view rest(bytes.data() + result.written, bytes.size() - result.written);
        const ssize_t done = write(fd, rest.data(), rest.size());
        if (done > 0) {
            result.written += static_cast<std::size_t>(done);
            if (result.written == bytes.size()) break;
            // Cut short by a signal: the next write would block again.
            if (ending_signal_stops(policy) && can_block(fd)) {
                result.end = WriteEnd::ending;
                return result;
            }
            if (cut_at_deadline && past(policy)) {
                result.end = WriteEnd::timed_out;
                return result;
            }
            continue;
        }
        const int error_number = done < 0 ? errno : EIO;
        // A signal that ends the process may be why the write failed (SIGXFSZ and EFBIG).
        if (ending_signal_stops(policy)) {
            result.end = WriteEnd::ending;
            return result;
        }
        if (error_number == EINTR) {
            if (cut_at_deadline && past(policy)) {
                result.end = WriteEnd::timed_out;
                return result;
            }
            continue;
        }
        if (error_number != EAGAIN && error_number != EWOULDBLOCK) {
            result.end = WriteEnd::failed;
            result.error_number = error_number;
            return result;
        }
        if (!policy.waits_for_room) {
            result.end = WriteEnd::timed_out;
            return result;
        }
        bool timed = policy.timed;
        MonotonicClock::time_point until = policy.deadline;
        if (policy.stalled_at_most.count() > 0) {
            const MonotonicClock::time_point stalled =
                MonotonicClock::now() + policy.stalled_at_most;
            until = timed && until < stalled ? until : stalled;
            timed = true;
        }
        const Wake wake = wait_for(fd, POLLOUT, timed, until);
        if (wake == Wake::timed_out) {
            result.end = WriteEnd::timed_out;
            return result;
        }
        if (wake == Wake::hung_up) {
            result.end = WriteEnd::hung_up;
            return result;
        }
        if (ending_signal_stops(policy)) {
            result.end = WriteEnd::ending;
            return result;
        }
    }
    return result;
}

}  // namespace

// An ending signal stops only a write that cannot go on at once: one that goes through
// is finished, so that text written to a file is never cut by a signal. A write with a
// deadline to a descriptor that blocks (one that could not be opened again without
// blocking: a socket, or no descriptor left to open) is interrupted at the deadline;
// a regular file is never cut.
WriteResult write_bytes(int fd, std::string_view bytes, const WritePolicy& policy) {
    if (!policy.timed || !can_block(fd)) return write_until_done(fd, bytes, policy, false);
    if (past(policy)) {
        WriteResult late;
        late.end = bytes.empty() ? WriteEnd::done : WriteEnd::timed_out;
        return late;
    }
    const bool armed = arm_write_deadline(policy.deadline);
    const WriteResult result = write_until_done(fd, bytes, policy, armed);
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
