#include "banner/random_source.h"

float next_random(RandomSource& source) {
    // The product needs up to 48 bits before reduction.
    const std::uint64_t next =
        static_cast<std::uint64_t>(source.seed) * SEED_MULTIPLIER + SEED_INCREMENT;
    source.seed = static_cast<std::uint32_t>(next % SEED_MODULUS);
    return static_cast<float>(source.seed) / static_cast<float>(SEED_MODULUS);
}
