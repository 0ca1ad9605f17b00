#include "services/poll_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "banner/banner_cycle.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using Time = PaceClock::time_point;

// The poll loop run on a clock of its own, with the banner's own quit rules after each poll:
// bytes arrive at chosen times, a wait ends at its time or when a byte arrives (a byte
// already there ends it without sleeping), a read takes a byte that has arrived by then,
// and a frame goes out whenever the loop presents.
struct Simulation {
    PollLoop loop;
    Time start = Time{} + 1000s;
    Time now = start;
    struct Arrival {
        Time time;
        std::uint8_t byte;
    };
    std::vector<Arrival> arrivals;  // in order of arrival
    std::size_t next_byte = 0;
    microseconds work_per_poll{0};
    microseconds wake_latency{0};  // how late the process runs after its wait ends
    // The sleep numbered `stall_in_sleep` ends only at `stall_wake`, woken by
    // `stall_wake_by`: a continue after a stop, or a signal or its own time to a process
    // that was starved.
    int stall_in_sleep = -1;
    Time stall_wake{};
    IoOutcome stall_wake_by = IoOutcome::timed_out;

    int sleeps = 0;
    std::int64_t polls = 0;
    // When each placement's first frame went out; NEVER for one that was never shown.
    static constexpr Time NEVER = Time::max();
    std::vector<Time> placement_shown;
    struct ReadKey {
        std::int64_t poll;
        KeyText key;
    };
    std::vector<ReadKey> keys;
    std::optional<std::int64_t> end_poll;
    Time end_time{};

    bool continued = false;  // noted by the wait, acted on as the console acts on it

    Simulation() = default;
    Simulation(const Simulation&) = delete;

    void arrive(microseconds after_start, std::string_view bytes) {
        for (char byte : bytes)
            arrivals.push_back({start + after_start, static_cast<std::uint8_t>(byte)});
    }

    bool byte_there(Time time) const {
        return next_byte < arrivals.size() && arrivals[next_byte].time <= time;
    }

    IoOutcome wait(KeyboardWatch watch, Time until) {
        const bool watch_input = watch == KeyboardWatch::watched;
        if (watch_input && byte_there(now)) return IoOutcome::input;  // ready at once
        if (sleeps++ == stall_in_sleep) {
            now = stall_wake;
            continued = stall_wake_by == IoOutcome::continued;
            return stall_wake_by;
        }
        if (watch_input && next_byte < arrivals.size() && arrivals[next_byte].time < until) {
            now = arrivals[next_byte].time + wake_latency;
            return IoOutcome::input;
        }
        now = std::max(now, until) + wake_latency;
        return IoOutcome::timed_out;
    }

    void discard_input() {
        while (byte_there(now)) ++next_byte;
    }

    bool pending() const { return continued; }

    // The continue's pace step (its other steps touch nothing here).
    void act() {
        if (continued) loop_resume(loop, now);
        continued = false;
    }

    int read_byte() {
        if (!byte_there(now)) return -1;
        return arrivals[next_byte++].byte;
    }

    void present() {
        // The model holds the banner of the placement of the last poll run.
        if (polls == 0) return;
        const auto placement = static_cast<std::size_t>((polls - 1) / POLLS_PER_PLACEMENT);
        if (placement_shown.size() <= placement) {
            placement_shown.resize(placement, NEVER);
            placement_shown.push_back(now);
        }
    }

    // One poll and the banner's test after it; false once the program has ended. Each
    // placement begins with a clear.
    bool poll();

    void run(std::int64_t count) {
        for (std::int64_t i = 0; i < count && poll(); ++i) {
        }
    }

    std::int64_t end_placement() const { return *end_poll / POLLS_PER_PLACEMENT; }
    double ms_since_start(Time time) const {
        return static_cast<double>(duration_cast<microseconds>(time - start).count()) / 1000.0;
    }
};

// The loop's I/O on the simulation.
struct SimulatedIo {
    Simulation& run;
    Time now() { return run.now; }
    IoOutcome wait(KeyboardWatch watch, Time until) { return run.wait(watch, until); }
    int read_byte() { return run.read_byte(); }
    void present() { run.present(); }
    bool pending() { return run.pending(); }
    void act() { run.act(); }
    void discard_input() { run.discard_input(); }
};

bool Simulation::poll() {
    SimulatedIo io{*this};
    const std::int64_t poll = polls;
    const auto clears = static_cast<std::uint32_t>(poll / POLLS_PER_PLACEMENT + 1);
    const KeyText key = loop_poll(loop, io, clears);
    ++polls;
    if (!is_empty(key)) keys.push_back({poll, key});
    const auto redraw = static_cast<int>(poll % POLLS_PER_PLACEMENT + 1);
    if (banner_ends_after(key, redraw)) {
        end_poll = poll;
        end_time = now;
        return false;
    }
    now += work_per_poll;
    return true;
}

}  // namespace

TEST(Pace, EachPlacementShowsAtItsOwnTimeAfterOneSleep) {
    Simulation run;
    run.run(10 * POLLS_PER_PLACEMENT);
    ASSERT_EQ(run.placement_shown.size(), 10u);
    for (std::size_t placement = 0; placement < 10; ++placement) {
        // The first frame goes out as the first poll of its placement is done, at the
        // time that poll stands for.
        const double shown = run.ms_since_start(run.placement_shown[placement]);
        EXPECT_NEAR(shown, 3000.0 * static_cast<double>(placement), 0.01) << placement;
    }
    EXPECT_EQ(run.sleeps, 10);
}

TEST(Pace, NoDriftOverAnHourOfPollsThatTakeTime) {
    Simulation run;
    run.work_per_poll = 40us;
    run.wake_latency = 80us;
    run.run(1200 * POLLS_PER_PLACEMENT);
    ASSERT_EQ(run.placement_shown.size(), 1200u);
    // Each wake runs the placement's polls late by their work, never more.
    EXPECT_NEAR(run.ms_since_start(run.placement_shown.back()), 3000.0 * 1199, 41.0);
    EXPECT_EQ(run.sleeps, 1200);
}

// When each key arrives, against the poll that reads it and the placement left at the end.
TEST(Pace, EveryKeyIsReadByThePollItsArrivalCallsForAndEndsThere) {
    struct Case {
        const char* what;
        std::vector<std::pair<microseconds, std::string>> arrivals;
        std::int64_t end_poll;  // the poll that ended the program
        std::int64_t end_placement;
    };
    const Case cases[] = {
        {"space at once", {{0us, " "}}, 0, 0},
        {"space between polls", {{1500500us, " "}}, 501, 0},
        {"space on a poll's time", {{1500000us, " "}}, 500, 0},
        {"letter, then space", {{600000us, "a"}, {900000us, " "}}, 300, 0},
        {"esc mid-placement", {{1500000us, "\x1b"}}, 510, 0},
        {"esc 140 ms before the end", {{5860000us, "\x1b"}}, 1964, 1},
        {"esc 100 ms before the end", {{5900000us, "\x1b"}}, 1977, 1},
        {"esc 40 ms before the end", {{5960000us, "\x1b"}}, 1997, 1},
        {"esc in the last 30 ms", {{5980000us, "\x1b"}}, 2004, 2},
        {"key on the last poll's time", {{2997000us, "b"}}, 999, 0},
        {"key in the last poll's 3 ms", {{2995000us, "b"}}, 999, 0},
        {"space after the last poll", {{2998000us, " "}}, 1000, 1},
        {"letter late, letter on the last poll", {{5900000us, "a"}, {5995000us, "b"}}, 1999, 1},
        {"typed ahead, blank fourth", {{1000000us, "abc "}}, 337, 0},
        {"arrow key then space", {{300000us, "\x1b[A"}, {400000us, " "}}, 134, 0},
        // The byte that breaks a prefix is held by the decoder, not the terminal.
        {"broken UTF-8 lead, space", {{300000us, "\xe9 "}}, 101, 0},
        {"Alt+O, space", {{300000us, "\x1bO "}}, 101, 0},
        {"broken UTF-8 lead, esc", {{300000us, "\xe9\x1b"}}, 111, 0},
    };
    for (const Case& c : cases) {
        Simulation run;
        for (const auto& [when, bytes] : c.arrivals) run.arrive(when, bytes);
        run.run(10 * POLLS_PER_PLACEMENT);
        ASSERT_TRUE(run.end_poll.has_value()) << c.what;
        EXPECT_EQ(*run.end_poll, c.end_poll) << c.what;
        EXPECT_EQ(run.end_placement(), c.end_placement) << c.what;
        // The end takes effect at the time its poll stands for, never before.
        EXPECT_GE(run.ms_since_start(run.end_time), 3.0 * static_cast<double>(c.end_poll))
            << c.what;
        EXPECT_LT(run.ms_since_start(run.end_time), 3.0 * static_cast<double>(c.end_poll) + 0.1)
            << c.what;
    }
}

TEST(Pace, AKeyLateInAPlacementNeitherShortensItNorEndsIt) {
    Simulation run;
    run.arrive(5900000us, "a");
    run.run(3 * POLLS_PER_PLACEMENT);
    ASSERT_EQ(run.placement_shown.size(), 3u);
    EXPECT_FALSE(run.end_poll.has_value());
    EXPECT_NEAR(run.ms_since_start(run.placement_shown[2]), 6000.0, 0.01);
    ASSERT_EQ(run.keys.size(), 1u);
    EXPECT_EQ(run.keys[0].poll, 1967);
    // A key costs the wake it arrives with and the one at the poll that reads it.
    EXPECT_EQ(run.sleeps, 3 + 2);
}

TEST(Pace, AKeyArrivingAsTheWaitEndsIsReadByItsLastPollEvenWhenTheWakeIsLate) {
    Simulation run;
    run.wake_latency = 4ms;
    // Just before the first poll of the second placement; the wake runs 4 ms late.
    run.arrive(2999900us, " ");
    run.run(3 * POLLS_PER_PLACEMENT);
    ASSERT_TRUE(run.end_poll.has_value());
    EXPECT_EQ(*run.end_poll, 1000);
}

TEST(Pace, AStallSlipsTheScheduleInsteadOfRacingThroughTheMissedPolls) {
    Simulation run;
    run.run(POLLS_PER_PLACEMENT + 1);
    run.wake_latency = 10s;  // the next wake comes 10 s late: stopped, or starved
    run.run(1);
    run.wake_latency = 0us;
    run.run(POLLS_PER_PLACEMENT);
    ASSERT_EQ(run.placement_shown.size(), 3u);
    // The stalled placement lasts longer by the stall; the next one its full 3 s again.
    EXPECT_GT(run.ms_since_start(run.placement_shown[2] - run.placement_shown[1] + run.start),
              3000.0 + 10000.0);
    run.run(POLLS_PER_PLACEMENT);
    ASSERT_EQ(run.placement_shown.size(), 4u);
    EXPECT_NEAR(run.ms_since_start(run.placement_shown[3] - run.placement_shown[2] + run.start),
                3000.0, 0.01);
}

// A stop (SIGSTOP too, which the process never sees coming: only the continue wakes it)
// or a starved process: no placement is skipped or shortened, and the sixth, where a
// narrow terminal meets its fatal stop, comes later by the stall, never sooner.
TEST(Pace, AStallOfAnyKindSlipsTheScheduleAndSkipsNoPlacement) {
    struct Case {
        const char* what;
        IoOutcome wake_by;
        microseconds wake_at;  // the second placement's sleep runs from 3 s to 6 s
        microseconds stall;
    };
    const Case cases[] = {
        {"stopped at 4 s, continued at 14 s", IoOutcome::continued, 14s, 10s},
        {"stopped at 3.5 s, continued at 5.5 s", IoOutcome::continued, 5500ms, 2s},
        {"starved, woken by a signal at 16 s", IoOutcome::signal, 16s, 10s},
        {"starved, woken at 16 s", IoOutcome::timed_out, 16s, 10s},
    };
    for (const Case& c : cases)
        [&] {
            Simulation run;
            run.stall_in_sleep = 1;
            run.stall_wake = run.start + c.wake_at;
            run.stall_wake_by = c.wake_by;
            run.run(8 * POLLS_PER_PLACEMENT);
            ASSERT_EQ(run.placement_shown.size(), 8u) << c.what;
            for (std::size_t placement = 1; placement < 8; ++placement) {
                ASSERT_NE(run.placement_shown[placement], Simulation::NEVER)
                    << c.what << ": placement " << placement + 1 << " never shown";
                const double lasted = run.ms_since_start(run.placement_shown[placement]) -
                                      run.ms_since_start(run.placement_shown[placement - 1]);
                EXPECT_GE(lasted, 2999.99) << c.what << ": placement " << placement;
            }
            const double stall_ms = static_cast<double>(c.stall.count()) / 1000.0;
            EXPECT_GE(run.ms_since_start(run.placement_shown[2]) -
                          run.ms_since_start(run.placement_shown[1]),
                      3000.0 + stall_ms)
                << c.what;
            EXPECT_GE(run.ms_since_start(run.placement_shown[5]), 15000.0 + stall_ms) << c.what;
        }();
}

TEST(Pace, ResumingAfterAStopTakesThePaceUpFromThen) {
    Simulation run;
    run.run(1200);
    run.now += 5s;
    loop_resume(run.loop, run.now);
    const Time resumed = run.now;
    // The next poll runs at once; the placement ends 800 polls later.
    run.run(POLLS_PER_PLACEMENT - 200 + 2);
    ASSERT_EQ(run.placement_shown.size(), 3u);
    EXPECT_NEAR(
        static_cast<double>(duration_cast<microseconds>(run.placement_shown[2] - resumed).count()) /
            1000.0,
        800 * 3.0, 0.01);
}

// The fatal stop's wait on the same loop: keys typed before the prompt's pause is over
// do not answer it; a lone Esc answers once its 30 ms are over, an unknown sequence once
// it is whole.
TEST(Pace, TheFatalStopWaitsForAKeyTypedAfterItsPause) {
    struct Case {
        const char* what;
        std::vector<std::pair<microseconds, std::string>> arrivals;
        double answered_ms;
    };
    const Case cases[] = {
        {"a letter after the pause", {{100ms, "a"}, {700ms, "b"}}, 700.0},
        {"a lone Esc", {{700ms, "\x1b"}}, 730.0},
        {"an unknown sequence", {{700ms, "\x1b[99~"}}, 700.0},
    };
    for (const Case& c : cases) {
        Simulation run;
        for (const auto& [when, bytes] : c.arrivals) run.arrive(when, bytes);
        SimulatedIo io{run};
        loop_wait_for_key(run.loop, io, 500ms);
        EXPECT_NEAR(run.ms_since_start(run.now), c.answered_ms, 0.01) << c.what;
        EXPECT_EQ(run.next_byte, run.arrivals.size()) << c.what;
    }
}
