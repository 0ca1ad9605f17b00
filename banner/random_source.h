// The 24-bit linear congruential generator behind every placement. It starts from the
// same seed on every run, so every run shows the same sequence.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t INITIAL_SEED = 327680;       // 50000h
inline constexpr std::uint32_t SEED_MULTIPLIER = 16598013;  // FD43FDh
inline constexpr std::uint32_t SEED_INCREMENT = 12820163;   // C39EC3h
inline constexpr std::uint32_t SEED_MODULUS = 16777216;     // 2 to the 24th

struct RandomSource {
    std::uint32_t seed = INITIAL_SEED;
};

// Advances the source; the result is seed / 2^24, which a float holds exactly.
float next_random(RandomSource& source);
