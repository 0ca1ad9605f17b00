// Bytes sent to the terminal per placement: the frame that shows a clear and the banner,
// by our presentation beside ncurses doing clear(), the same nineteen operations and
// refresh() on a terminal of the matching type, for the first placements of the fixed
// sequence in each colour mode. "ours" is for a terminal that erases in the background in
// force (bce); "painted" for one that erases in its own default colours (GNU screen, entries
// without bce), where a clear is written out as the cells it changes. Also the bytes of an
// unchanged redraw, which for ours should be none. The goal for ours: a median of at most
// 121, 167 and 216 bytes in 16, 256 and 24-bit colour, and 124 in 16 colours on the Linux
// console, where a dark colour after a bright one resets the intensity; painted in 16 colours, at
// most 200 for every placement after the first (which paints the whole screen); fewer than ncurses
// in every mode.
//
// Usage: frame_bytes_bench [placements]   (default 100)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "banner/banner_block.h"
#include "banner/banner_placement.h"
#include "curses_banner.h"
#include "scripted_console.h"
#include "services/presentation.h"
#include "services/terminfo_entry.h"
#include "services/text_screen.h"

namespace {

constexpr int DEFAULT_PLACEMENTS = 100;
constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr double GOAL_PAINTED_SIXTEEN = 200;

struct Mode {
    const char* name;
    ColourMode colours;
    const char* curses_term;  // the terminfo entry curses drives for this mode
    double goal;              // the most bytes a placement, median, where the erase is trusted
};

constexpr Mode MODES[] = {
    {"16 colours", ColourMode::sixteen, "xterm", 121},
    // ncurses has only eight colours on the Linux console's entry: xterm's stands in.
    {"16 colours, Linux console", ColourMode::sixteen_by_intensity, "xterm", 124},
    {"256 colours", ColourMode::palette_256, "xterm-256color", 167},
    {"24-bit", ColourMode::true_colour, "xterm-direct", 216},
};

// Bytes of one frame per placement, and of the unchanged redraw after each.
struct FrameBytes {
    bool measured = false;
    long setup = 0;  // sent before the first frame (curses' start-up), ours none
    std::vector<long> placement;
    std::vector<long> unchanged;
};

std::vector<BannerPlacement> first_placements(int count) {
    RandomSource source;
    std::vector<BannerPlacement> placements;
    for (int i = 0; i < count; ++i) placements.push_back(draw_placement(source));
    return placements;
}

double median(std::vector<long> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return static_cast<double>(values[middle]);
    return (static_cast<double>(values[middle - 1]) + static_cast<double>(values[middle])) / 2;
}

double mean(const std::vector<long>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (const long value : values) sum += static_cast<double>(value);
    return sum / static_cast<double>(values.size());
}

long max_of(const std::vector<long>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The first frame may cost a full screen; the placements after it are the steady cost.
long max_after_first(const std::vector<long>& values) {
    return values.size() < 2 ? 0 : *std::max_element(values.begin() + 1, values.end());
}

// The model's frames, the way the cycle builds them: a clear, then the banner.
FrameBytes ours_with(const PresentationOptions& options,
                     const std::vector<BannerPlacement>& placements) {
    reset_scripted_console(ConsoleModes{.keyboard_input = true,
                                        .screen_output = true,
                                        .width = SCREEN_COLUMNS,
                                        .rows = SCREEN_ROWS});
    start_text_screen();
    TerminalScreen shown;
    shown.columns = SCREEN_COLUMNS;
    shown.lines = SCREEN_ROWS;
    FrameBytes bytes;
    bytes.measured = true;
    Frame out;
    for (const BannerPlacement& placement : placements) {
        clear_screen();
        draw_banner(placement);
        frame_clear(out);
        present_frame(current_screen(), shown, options, out);
        bytes.placement.push_back(static_cast<long>(out.size));

        draw_banner(placement);
        frame_clear(out);
        present_frame(current_screen(), shown, options, out);
        bytes.unchanged.push_back(static_cast<long>(out.size));
    }
    return bytes;
}

FrameBytes ours(const Mode& mode, bool erase_fills_background,
                const std::vector<BannerPlacement>& placements) {
    PresentationOptions options;
    options.terminal.colours = mode.colours;
    options.terminal.erase_fills_background = erase_fills_background;
    return ours_with(options, placements);
}

// Terminals of the database drawn with their entries' own strings: today's, and the old
// ones that are often on a serial line, where every byte costs a millisecond at 9600 baud.
constexpr const char* ENTRIES[] = {"xterm-256color", "xterm", "linux", "screen", "tmux-256color",
                                   "vt100",          "vt220", "vt52",  "wy50",   "adm3a"};

// The options the program takes for TERM=name, from the system's own entry.
bool entry_options(const char* name, PresentationOptions& options) {
    for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        const std::string path = std::string(folder) + "/" + name[0] + "/" + name;
        FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) continue;
        std::vector<std::uint8_t> bytes(TERMINFO_ENTRY_MAX_BYTES);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
        const TerminalDescription description = parse_terminfo_entry(bytes.data(), bytes.size());
        if (!description.described) return false;
        options.terminal = terminal_abilities_for({name, nullptr, nullptr, nullptr}, description);
        return true;
    }
    return false;
}

long file_size(FILE* file) {
    std::fflush(file);
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) return -1;
    return static_cast<long>(status.st_size);
}

FrameBytes curses_frames(const Mode& mode, const std::vector<BannerPlacement>& placements) {
    FrameBytes bytes;
    FILE* output = std::tmpfile();
    if (output == nullptr) return bytes;
    CursesScreen curses = open_curses_screen(mode.curses_term, output, SCREEN_COLUMNS, SCREEN_ROWS);
    if (curses.screen == nullptr) {
        std::fclose(output);
        return bytes;
    }
    bytes.measured = true;
    const CursesBanner banner{stdscr, &curses, CursesLineEnd::move};
    long before = file_size(output);
    bytes.setup = before;
    for (const BannerPlacement& placement : placements) {
        const PlacedBanner segments = curses_placed_banner(placement);
        wclear(stdscr);
        curses_draw_banner(banner, segments);
        wrefresh(stdscr);
        long after = file_size(output);
        bytes.placement.push_back(after - before);
        before = after;

        curses_draw_banner(banner, segments);
        wrefresh(stdscr);
        after = file_size(output);
        bytes.unchanged.push_back(after - before);
        before = after;
    }
    close_curses_screen(curses);
    std::fclose(output);
    return bytes;
}

void print_row(const char* who, const char* term, const FrameBytes& bytes) {
    if (!bytes.measured) {
        std::printf("  %-8s %-15s not measured: no terminfo entry for %s on this machine\n", who,
                    term, term);
        return;
    }
    std::printf(
        "  %-8s %-15s median %6.1f  mean %6.2f  first %5ld  max %5ld  max after first %4ld  "
        "unchanged max %3ld  setup %4ld\n",
        who, term, median(bytes.placement), mean(bytes.placement), bytes.placement.front(),
        max_of(bytes.placement), max_after_first(bytes.placement), max_of(bytes.unchanged),
        bytes.setup);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : DEFAULT_PLACEMENTS;
    if (count < 1) {
        std::fprintf(stderr, "usage: %s [placements >= 1]\n", argv[0]);
        return 2;
    }
    const std::vector<BannerPlacement> placements = first_placements(count);

    std::printf("bytes per frame of clear + banner, first %d placements, %dx%d terminal\n", count,
                SCREEN_COLUMNS, SCREEN_ROWS);
    bool all_measured = true;
    bool goal_met = true;
    for (const Mode& mode : MODES) {
        const FrameBytes mine = ours(mode, true, placements);
        const FrameBytes painted = ours(mode, false, placements);
        const FrameBytes theirs = curses_frames(mode, placements);
        std::printf("%s\n", mode.name);
        print_row("ours", "bce", mine);
        print_row("painted", "no-bce", painted);
        print_row("ncurses", mode.curses_term, theirs);
        const double our_median = median(mine.placement);
        if (max_of(mine.unchanged) != 0 || max_of(painted.unchanged) != 0) goal_met = false;
        if (our_median > mode.goal) goal_met = false;
        if (mode.colours == ColourMode::sixteen &&
            static_cast<double>(max_after_first(painted.placement)) > GOAL_PAINTED_SIXTEEN)
            goal_met = false;
        if (theirs.measured) {
            const double their_median = median(theirs.placement);
            std::printf("  ratio ncurses / ours %.2f\n", their_median / our_median);
            if (our_median >= their_median) goal_met = false;
        } else {
            all_measured = false;
        }
    }
    for (const char* name : ENTRIES) {
        PresentationOptions options;
        std::printf("TERM=%s, the entry's own strings\n", name);
        if (!entry_options(name, options)) {
            std::printf("  not measured: no terminfo entry for %s on this machine\n", name);
            continue;
        }
        print_row("ours", options.terminal.monochrome ? "monochrome" : "colour",
                  ours_with(options, placements));
    }
    std::printf(
        "\ngoal (ours <= 121 / 167 / 216 bytes, 124 on the Linux console, painted <= %.0f after "
        "the first in 16 colours, "
        "fewer than "
        "ncurses, 0 when unchanged): %s%s\n",
        GOAL_PAINTED_SIXTEEN, goal_met ? "met" : "missed",
        all_measured ? "" : " where ncurses could be measured");
    return 0;
}
