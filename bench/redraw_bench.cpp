// One banner redraw, the nineteen screen operations of draw_banner, on our text-screen
// model beside the same operations done by ncurses into its own screen without a
// refresh. The goal for ours: under 100 ns a redraw and at least 5 times faster than
// ncurses. The summary at the end prints both medians and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "banner/banner_block.h"
#include "banner/banner_placement.h"
#include "curses_banner.h"
#include "scripted_console.h"
#include "services/text_screen.h"

namespace {

constexpr int REPETITIONS = 9;
const std::string OURS = "redraw_model";
const std::string CURSES_MOVE = "redraw_ncurses_move";
const std::string CURSES_NEWLINE = "redraw_ncurses_newline";

// The first placement of the fixed sequence: what every run shows first.
BannerPlacement first_placement() {
    RandomSource source;
    return draw_placement(source);
}

void redraw_model(benchmark::State& state) {
    reset_scripted_console(
        ConsoleModes{.keyboard_input = true, .screen_output = true, .width = 80, .rows = 25});
    start_text_screen();
    clear_screen();
    const BannerPlacement placement = first_placement();
    for (auto _ : state) {
        draw_banner(placement);
        benchmark::ClobberMemory();
    }
    // A redraw that went astray would not be the work we mean to time.
    const ScreenModel& model = current_screen();
    if (cell_at(model, placement.anchor_row, placement.anchor_column).code != 'L' ||
        model.cursor_row != placement.anchor_row + 3 || model.cursor_column != 1) {
        state.SkipWithError("the model does not hold the banner");
    }
}

void redraw_ncurses(benchmark::State& state, CursesLineEnd line_end) {
    FILE* sink = std::fopen("/dev/null", "w");
    CursesScreen curses = open_curses_screen("xterm", sink, 80, 25);
    if (curses.screen == nullptr) {
        std::fclose(sink);
        state.SkipWithError("no terminfo for xterm");
        return;
    }
    const CursesBanner banner{stdscr, &curses, line_end};
    const BannerPlacement placement = first_placement();
    const PlacedBanner segments = curses_placed_banner(placement);
    for (auto _ : state) {
        curses_draw_banner(banner, segments);
        benchmark::ClobberMemory();
    }
    // The cursor first: reading a cell moves it.
    const bool drawn = getcury(stdscr) == placement.anchor_row + 2 && getcurx(stdscr) == 0 &&
                       (mvwinch(stdscr, placement.anchor_row - 1, placement.anchor_column - 1) &
                        A_CHARTEXT) == 'L';
    close_curses_screen(curses);
    std::fclose(sink);
    if (!drawn) state.SkipWithError("the curses screen does not hold the banner");
}

BENCHMARK(redraw_model)->Name(OURS)->Repetitions(REPETITIONS)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(redraw_ncurses, move, CursesLineEnd::move)
    ->Name(CURSES_MOVE)
    ->Repetitions(REPETITIONS)
    ->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(redraw_ncurses, newline, CursesLineEnd::newline)
    ->Name(CURSES_NEWLINE)
    ->Repetitions(REPETITIONS)
    ->DisplayAggregatesOnly(true);

// The console table as usual, and the medians kept for the summary.
class MedianReporter : public benchmark::ConsoleReporter {
   public:
    // Colours only for a terminal, so that a saved table stays plain text.
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // A single repetition has no aggregates: its one run is the figure.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (median || single) medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> medians;  // ns per redraw by benchmark name
};

constexpr double GOAL_NS = 100;
constexpr double GOAL_RATIO = 5;

// Prints one comparison; false when a figure is missing or ours misses a goal.
bool print_ratio(const MedianReporter& reporter, const std::string& theirs) {
    const auto ours = reporter.medians.find(OURS);
    const auto other = reporter.medians.find(theirs);
    if (ours == reporter.medians.end() || other == reporter.medians.end()) return false;
    const double ratio = other->second / ours->second;
    std::printf("%-24s %8.1f ns  ours %6.1f ns  ratio %.1fx\n", theirs.c_str(), other->second,
                ours->second, ratio);
    return ours->second < GOAL_NS && ratio >= GOAL_RATIO;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nmedian ns per redraw (goal: ours < %.0f ns and at least %.0fx faster)\n",
                GOAL_NS, GOAL_RATIO);
    const bool against_move = print_ratio(reporter, CURSES_MOVE);
    const bool against_newline = print_ratio(reporter, CURSES_NEWLINE);
    std::printf("goal: %s\n", against_move && against_newline ? "met" : "missed");
    return 0;
}
