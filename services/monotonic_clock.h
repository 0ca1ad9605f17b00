// The clock every wait and every poll's time is measured on: the system's monotonic
// clock, read through the C library, so that the binary needs no C++ runtime for it and
// a change of the wall clock never moves a deadline.
#pragma once

#include <time.h>

#include <chrono>

struct MonotonicClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<MonotonicClock, duration>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec reading{};
        clock_gettime(CLOCK_MONOTONIC, &reading);
        return time_point{std::chrono::seconds{reading.tv_sec} +
                          std::chrono::nanoseconds{reading.tv_nsec}};
    }
};
