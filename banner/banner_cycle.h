// The program's main routine: placement after placement of 1000 redraws, each after one
// keyboard poll, until a quit key or a key read by the last poll of a placement.
#pragma once

#include "banner/banner_placement.h"
#include "banner/random_source.h"
#include "services/key_text.h"
#include "services/pace.h"

// A redraw follows each poll: the pace's placement is the banner's.
inline constexpr int REDRAWS_PER_PLACEMENT = POLLS_PER_PLACEMENT;
inline constexpr KeyText SPACE_KEY = character_key(32);
inline constexpr KeyText ESC_KEY = character_key(27);

struct BannerCycle {
    RandomSource random;
    BannerPlacement placement;
    KeyText last_key;
    int redraw_count = 0;
};

// The quit rules, after the redraw that follows the poll that read `key`: a quit key ends
// the program at any redraw, any other key at the last redraw of a placement.
bool banner_ends_after(const KeyText& key, int redraw_count);

// Never returns: the program ends inside end_program.
[[noreturn]] void run_banner();

// What the cycle stands at, for tests.
const BannerCycle& banner_cycle();
