/*
 * Pins the random generator and the banner draw built on it to exact results. A
 * default-constructed source must begin with known values, and its float results must equal its
 * seed divided by 2^24. The placement tests then run the draw from a fresh source and from each
 * possible seed, comparing it with a fixed list and with a whole-number recomputation. The draws
 * must come in the order row, column, colour, since each one advances the shared seed.
 */
#include "banner/random_source.h"

#include <gtest/gtest.h>

#include "banner/banner_placement.h"

TEST(RandomSource, FirstValuesFromTheInitialSeed) {
    RandomSource source;
    EXPECT_NEAR(next_random(source), 0.7055475, 5e-7);
    EXPECT_NEAR(next_random(source), 0.533424, 5e-7);
    EXPECT_NEAR(next_random(source), 0.5795186, 5e-7);
}

// A float holds 24 significant bits, so a seed below 2^24 divided by 2^24 loses nothing and exact
// equality can be asked for.
TEST(RandomSource, ValuesAreTheSeedOverTwoToTheTwentyFourth) {
    RandomSource source;
    for (int draw = 0; draw < 1000; ++draw) {
        const float value = next_random(source);
        ASSERT_LT(source.seed, SEED_MODULUS);
        ASSERT_EQ(static_cast<double>(value), source.seed / 16777216.0);
    }
}

TEST(BannerPlacement, TheFixedSequenceOfTheFirstTenPlacements) {
    const BannerPlacement expected[] = {{15, 27, 8}, {6, 16, 11}, {1, 39, 11}, {15, 3, 6},
                                        {18, 40, 5}, {20, 44, 1}, {19, 19, 7}, {16, 3, 8},
                                        {10, 15, 9}, {13, 14, 4}};
    for (int run = 0; run < 2; ++run) {
        RandomSource source;
        for (const BannerPlacement& placement : expected) {
            const BannerPlacement drawn = draw_placement(source);
            EXPECT_EQ(drawn.anchor_row, placement.anchor_row);
            EXPECT_EQ(drawn.anchor_column, placement.anchor_column);
            EXPECT_EQ(drawn.base_colour, placement.base_colour);
        }
    }
}

// The draw must be exact: seed * span / 2^24 in whole numbers, over every state.
TEST(BannerPlacement, EveryGeneratorStateScalesExactlyAndStaysInRange) {
    for (std::uint32_t seed = 0; seed < SEED_MODULUS; ++seed) {
        RandomSource source{seed};
        const BannerPlacement drawn = draw_placement(source);
        RandomSource check{seed};
        const auto exact = [&check](int span) {
            next_random(check);
            return static_cast<int>(std::uint64_t{check.seed} * span / SEED_MODULUS) + 1;
        };
        // The declarators are evaluated left to right, and each call advances `check` once. A seed
        // of 8388608 after that step, with a span of 20, gives 10 + 1 = 11.
        const int row = exact(ROW_SPAN), column = exact(COLUMN_SPAN), colour = exact(COLOUR_SPAN);
        if (drawn.anchor_row != row || drawn.anchor_column != column ||
            drawn.base_colour != colour) {
            FAIL() << "seed " << seed;
        }
        ASSERT_TRUE(row >= 1 && row <= 20 && column >= 1 && column <= 50 && colour >= 1 &&
                    colour <= 13);
    }
}
