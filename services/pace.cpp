#include "services/pace.h"

#include <algorithm>

namespace {

void start(PaceSchedule& schedule, PaceClock::time_point now) {
    schedule = PaceSchedule{};
    schedule.started = true;
    schedule.anchor = now;
    schedule.window_end = now;
}

std::int64_t end_of_burst(std::int64_t poll) {
    return (poll + POLLS_PER_BURST - 1) / POLLS_PER_BURST * POLLS_PER_BURST;
}

}  // namespace

PaceClock::time_point poll_deadline(const PaceSchedule& schedule, std::int64_t poll) {
    return schedule.anchor + poll * POLL_PERIOD;
}

PaceWait pace_before_poll(PaceSchedule& schedule, PaceClock::time_point now) {
    if (!schedule.started) start(schedule, now);
    PaceClock::time_point due = poll_deadline(schedule, schedule.next_poll);
    // The polls of a burst run together when its last one is due: lateness counts from
    // then, not from each poll's own time.
    const PaceClock::time_point on_time_until = std::max(due, schedule.window_end);
    if (now - on_time_until > MAX_LATENESS) {
        schedule.anchor += now - due;
        due = now;
    }
    if (due <= now || due <= schedule.window_end) return PaceWait{};
    // Sleep until the last poll of this burst is due; the burst's polls then run at once.
    return PaceWait{true, poll_deadline(schedule, end_of_burst(schedule.next_poll)),
                    !schedule.input_waiting};
}

void pace_after_wait(PaceSchedule& schedule, const PaceWait& wait, PaceClock::time_point now,
                     bool input_arrived) {
    schedule.window_end = wait.until;
    schedule.frame_due = true;
    if (input_arrived) {
        schedule.input_waiting = true;
        // The polls due before the key arrived stand for a time when nothing was there;
        // the one due at its arrival reads it. A wake that runs late, past the wait's end,
        // still leaves the burst's last poll to read it.
        const PaceClock::time_point arrival = std::min(now, wait.until);
        const PaceClock::time_point before_arrival = arrival - PaceClock::duration{1};
        if (before_arrival > schedule.quiet_until) schedule.quiet_until = before_arrival;
    } else if (!schedule.input_waiting) {
        schedule.quiet_until = now;
    }
}

bool pace_must_read(const PaceSchedule& schedule) {
    return poll_deadline(schedule, schedule.next_poll) > schedule.quiet_until;
}

void pace_saw_no_input(PaceSchedule& schedule, PaceClock::time_point now) {
    schedule.input_waiting = false;
    if (now > schedule.quiet_until) schedule.quiet_until = now;
}

bool pace_frame_is_due(const PaceSchedule& schedule, PaceClock::time_point now) {
    return schedule.frame_due || now - schedule.last_frame >= BURST_PERIOD;
}

void pace_frame_presented(PaceSchedule& schedule, PaceClock::time_point now) {
    schedule.frame_due = false;
    schedule.last_frame = now;
}

void pace_after_poll(PaceSchedule& schedule) {
    ++schedule.next_poll;
}

void pace_resume(PaceSchedule& schedule, PaceClock::time_point now) {
    if (!schedule.started) return;
    schedule.anchor = now - schedule.next_poll * POLL_PERIOD;
    schedule.window_end = now;
    schedule.input_waiting = true;
    schedule.frame_due = true;
}
