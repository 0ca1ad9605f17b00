/*
 * Runs the banner until a key ends the program, keeping its progress in one file-wide cycle. Each
 * placement clears the screen once, then alternates a key poll with a redraw.
 */
#include "banner/banner_cycle.h"

#include "banner/banner_block.h"
#include "services/text_screen.h"

namespace {

BannerCycle cycle;

bool is_quit_key(const KeyText& key) {
    return key == SPACE_KEY || key == ESC_KEY;
}

}  // namespace

void run_banner() {
    cycle = BannerCycle{};
    reset_files();
    for (;;) {
        cycle.placement = draw_placement(cycle.random);
        clear_screen();
        for (cycle.redraw_count = 1; cycle.redraw_count <= REDRAWS_PER_PLACEMENT;
             ++cycle.redraw_count) {
            cycle.last_key = poll_key();
            // The banner is drawn once more before any quit key takes effect.
            draw_banner(cycle.placement);
            if (banner_ends_after(cycle.last_key, cycle.redraw_count)) end_program();
        }
    }
}

// A letter polled at redraw 999 is overwritten by the next poll; at redraw 1000 it ends the
// program.
bool banner_ends_after(const KeyText& key, int redraw_count) {
    return is_quit_key(key) || (redraw_count == REDRAWS_PER_PLACEMENT && !is_empty(key));
}

const BannerCycle& banner_cycle() {
    return cycle;
}
