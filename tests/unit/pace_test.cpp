#include "services/pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::microseconds;

// Drives the schedule the way the terminal console does, on a clock of its own: waits
// end at their deadline or when a key arrives, and each read takes one waiting key.
struct Simulation {
    PaceSchedule schedule;
    PaceClock::time_point now = PaceClock::time_point{} + 1000s;
    std::deque<PaceClock::time_point> arrivals;  // keys yet to arrive or to be read
    std::vector<std::int64_t> polls_with_a_key;
    int waits = 0;
    int reads = 0;
    int frames = 0;
    microseconds work_per_poll{0};
    microseconds wake_latency{0};  // how late the process runs after its wait ends

    bool key_waiting_at(PaceClock::time_point time) const {
        return !arrivals.empty() && arrivals.front() <= time;
    }

    void poll() {
        const PaceWait wait = pace_before_poll(schedule, now);
        if (wait.wait) {
            ++waits;
            bool arrived = false;
            if (wait.watch_input && !arrivals.empty() && arrivals.front() < wait.until) {
                now = std::max(now, arrivals.front()) + wake_latency;
                arrived = true;
            } else {
                now = std::max(now, wait.until) + wake_latency;
            }
            pace_after_wait(schedule, wait, now, arrived);
        }
        if (pace_frame_is_due(schedule, now)) {
            ++frames;
            pace_frame_presented(schedule, now);
        }
        if (pace_must_read(schedule)) {
            ++reads;
            if (key_waiting_at(now)) {
                arrivals.pop_front();
                polls_with_a_key.push_back(schedule.next_poll);
            } else {
                pace_saw_no_input(schedule, now);
            }
        }
        pace_after_poll(schedule);
        now += work_per_poll;
    }

    void polls(int count) {
        for (int i = 0; i < count; ++i) poll();
    }
};

}  // namespace

TEST(Pace, APlacementOf1000PollsLastsThreeSecondsWithAtMostSixtyWakeUpsASecond) {
    Simulation run;
    run.poll();
    const PaceClock::time_point start = run.now;
    run.polls(999);
    run.poll();  // the first poll of the next placement, run when its burst ends
    EXPECT_GE(run.now - start, 3000ms);
    EXPECT_LT(run.now - start, 3000ms + BURST_PERIOD);
    EXPECT_LE(run.waits, 3 * 60);
    EXPECT_GE(run.waits, 1000 / POLLS_PER_BURST);
    EXPECT_EQ(run.frames, run.waits + 1);
    // With nothing typed the input is looked at once per wake-up at most.
    EXPECT_LE(run.reads, run.waits + 1);
}

TEST(Pace, NoDriftOverAnHourOfPollsThatTakeTime) {
    Simulation run;
    run.work_per_poll = 400us;
    run.poll();
    const PaceClock::time_point start = run.now - run.work_per_poll;
    const int polls_per_hour = 1'200'000;
    run.polls(polls_per_hour);
    // Each burst ends when its last poll is due; the work of that burst comes after.
    EXPECT_GE(run.now - start, 3600s);
    EXPECT_LE(run.now - start, 3600s + run.work_per_poll * POLLS_PER_BURST);
}

TEST(Pace, AKeyGoesToTheFirstPollDueAtOrAfterItsArrival) {
    struct Case {
        microseconds arrival_after_start;
        std::int64_t poll;
    };
    const Case cases[] = {
        {1us, 1},      {3000us, 1},   {3001us, 2},         {10'000us, 4},
        {17'999us, 6}, {18'001us, 7}, {2'997'500us, 1000}, {2'998'000us, 1000},
    };
    for (const Case& c : cases) {
        Simulation run;
        const PaceClock::time_point start = run.now;
        run.arrivals.push_back(start + c.arrival_after_start);
        run.polls(1200);
        ASSERT_EQ(run.polls_with_a_key.size(), 1u) << c.arrival_after_start.count();
        EXPECT_EQ(run.polls_with_a_key[0], c.poll) << c.arrival_after_start.count();
    }
}

// Woken by a key just before the wait would have ended, and running a little late: the
// burst's last poll still reads it. Were the key taken to arrive after every poll of the
// burst, none would read it and the next wait would not watch for it: a whole burst late.
TEST(Pace, AKeyArrivingAsTheWaitEndsIsReadInThatBurstEvenWhenTheWakeIsLate) {
    for (const microseconds latency : {0us, 500us, 2000us}) {
        Simulation run;
        run.wake_latency = latency;
        run.poll();
        const PaceClock::time_point start = run.now;
        run.arrivals.push_back(start + BURST_PERIOD - 200us);
        run.polls(3 * POLLS_PER_BURST);
        ASSERT_EQ(run.polls_with_a_key.size(), 1u) << latency.count();
        EXPECT_EQ(run.polls_with_a_key[0], POLLS_PER_BURST) << latency.count();
    }
}

TEST(Pace, KeysTypedAheadAreReadByTheFirstPollsOneEachWithoutWatchingForMore) {
    Simulation run;
    for (int i = 0; i < 10; ++i) run.arrivals.push_back(run.now - 1s);
    run.polls(20);
    EXPECT_EQ(run.polls_with_a_key, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Ten keys at one a poll still take ten polls' time, not less.
    Simulation same;
    same.polls(20);
    EXPECT_EQ(run.now, same.now);
}

TEST(Pace, AStallSlipsTheScheduleInsteadOfRacingThroughTheMissedPolls) {
    Simulation run;
    run.polls(100);
    run.now += 10min;  // stopped
    const int waits_before = run.waits;
    run.polls(2);
    const PaceClock::time_point resumed = run.now;
    run.polls(1000);
    EXPECT_GE(run.waits - waits_before, 1000 / POLLS_PER_BURST - 1);
    EXPECT_GE(run.now - resumed, 2990ms);
    EXPECT_LE(run.now - resumed, 3000ms + BURST_PERIOD);
}

TEST(Pace, ASmallDelayIsMadeUpSoThePlacementKeepsItsLength) {
    Simulation run;
    run.poll();
    const PaceClock::time_point start = run.now;
    run.polls(300);
    run.now += 60ms;  // a slow moment, short of the slip
    run.polls(699);
    run.poll();
    EXPECT_GE(run.now - start, 3000ms);
    EXPECT_LT(run.now - start, 3000ms + BURST_PERIOD);
}

TEST(Pace, RunningBehindStillPresentsAboutOneFramePerBurst) {
    Simulation run;
    run.work_per_poll = 5ms;  // slower than the pace: it never sleeps
    run.polls(361);
    EXPECT_EQ(run.waits, 0);
    const auto elapsed = duration_cast<microseconds>(run.now - PaceClock::time_point{} - 1000s);
    EXPECT_LE(run.frames, elapsed / BURST_PERIOD + 1);
    EXPECT_GE(run.frames, elapsed / (2 * BURST_PERIOD));
}

TEST(Pace, ResumingAfterAStopPresentsAtOnceAndKeepsThePaceFromThere) {
    Simulation run;
    run.polls(50);
    run.now += 5s;
    pace_resume(run.schedule, run.now);
    const PaceClock::time_point resumed = run.now;
    const int frames_before = run.frames;
    const int reads_before = run.reads;
    run.poll();
    EXPECT_EQ(run.now, resumed);
    EXPECT_EQ(run.frames, frames_before + 1);
    EXPECT_EQ(run.reads, reads_before + 1);  // keys typed while stopped are seen at once
    run.polls(1000);
    EXPECT_GE(run.now - resumed, 2990ms);
    EXPECT_LE(run.now - resumed, 3000ms + BURST_PERIOD);
}
