#include "services/pace.h"

#include <algorithm>

namespace {

constexpr PaceClock::duration JUST_BEFORE{1};

PaceClock::time_point time_of(const PaceSchedule& schedule, std::int64_t poll) {
    return schedule.anchor + poll * POLL_PERIOD;
}

void start(PaceSchedule& schedule, PaceClock::time_point now) {
    schedule = PaceSchedule{};
    schedule.started = true;
    schedule.anchor = now;
    schedule.covered_until = now;
    // Keys typed before the start are there for the first poll.
    schedule.quiet_until = now - JUST_BEFORE;
}

// The first poll from `poll` on that stands for `time` or later.
std::int64_t first_poll_at_or_after(const PaceSchedule& schedule, std::int64_t poll,
                                    PaceClock::time_point time) {
    if (time <= time_of(schedule, poll)) return poll;
    const auto since_anchor = time - schedule.anchor;
    const std::int64_t periods = (since_anchor + POLL_PERIOD - JUST_BEFORE) / POLL_PERIOD;
    return std::max(poll, periods);
}

}  // namespace

PaceWait pace_before_poll(PaceSchedule& schedule, PaceClock::time_point now, bool holding_prefix,
                          PaceClock::time_point release, PollInput input) {
    if (!schedule.started) start(schedule, now);
    PaceClock::time_point due = time_of(schedule, schedule.next_poll);
    // The polls a wait covered run together when it ends: lateness counts from then, not
    // from each poll's own time.
    const PaceClock::time_point on_time_until = std::max(due, schedule.covered_until);
    if (now - on_time_until > MAX_LATENESS) {
        schedule.anchor += now - due;
        due = now;
    }
    if (due <= now) return PaceWait{};
    if (input == PollInput::redirected || schedule.input_arrived) return PaceWait{true, due, false};
    // Until the first poll of the next placement, or the poll that releases a held prefix.
    const std::int64_t next_wake =
        (schedule.next_poll + POLLS_PER_PLACEMENT - 1) / POLLS_PER_PLACEMENT * POLLS_PER_PLACEMENT;
    PaceClock::time_point until = time_of(schedule, next_wake);
    if (holding_prefix)
        until = std::min(until, time_of(schedule, first_poll_at_or_after(
                                                      schedule, schedule.next_poll, release)));
    return PaceWait{true, until, true};
}

void pace_after_wait(PaceSchedule& schedule, const PaceWait& wait, PaceClock::time_point now,
                     bool input_arrived) {
    if (input_arrived) {
        // The polls that stand for a time before the arrival read nothing; the first one
        // at or after it reads what came. A wake that runs late, past the wait's end,
        // still leaves the last poll it covered to read it.
        const PaceClock::time_point arrival = std::min(now, wait.until);
        schedule.covered_until = arrival;
        schedule.quiet_until = std::max(schedule.quiet_until, arrival - JUST_BEFORE);
        schedule.input_arrived = true;
        return;
    }
    schedule.covered_until = wait.until;
    if (wait.watch_input) schedule.quiet_until = std::max(schedule.quiet_until, now);
}

void pace_woken_early(PaceSchedule& schedule, const PaceWait& wait, PaceClock::time_point now,
                      bool input_quiet) {
    schedule.covered_until = std::max(schedule.covered_until, std::min(now, wait.until));
    if (input_quiet) schedule.quiet_until = std::max(schedule.quiet_until, now);
}

PaceClock::time_point pace_poll_time(const PaceSchedule& schedule) {
    return time_of(schedule, schedule.next_poll);
}

bool pace_must_look(const PaceSchedule& schedule) {
    return pace_poll_time(schedule) > schedule.quiet_until;
}

void pace_looked(PaceSchedule& schedule, PaceClock::time_point now, bool found_nothing) {
    schedule.input_arrived = false;
    if (found_nothing) schedule.quiet_until = std::max(schedule.quiet_until, now);
}

void pace_byte_held(PaceSchedule& schedule) {
    schedule.input_arrived = true;
}

void pace_after_poll(PaceSchedule& schedule) {
    ++schedule.next_poll;
}

void pace_resume(PaceSchedule& schedule, PaceClock::time_point now) {
    if (!schedule.started) return;
    schedule.anchor = now - schedule.next_poll * POLL_PERIOD;
    schedule.covered_until = now;
    schedule.quiet_until = now - JUST_BEFORE;
    schedule.input_arrived = false;
}
