// Drives the text screen with any sequence of operations and arguments, illegal ones
// included, with the scripted console recording the fatal stop in place of ending.
// Checks that the model stays inside the screen, that a failing operation changes
// nothing, and that redrawing a placement twice leaves the screen as the first draw did.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "banner/banner_block.h"
#include "scripted_console.h"
#include "services/text_screen.h"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    bool empty() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    int int16() {
        const int low = byte();
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (byte() << 8)));
    }
    // Mostly small values near the legal ranges, sometimes any 16-bit value.
    int argument() {
        const std::uint8_t kind = byte();
        return kind < 200 ? static_cast<int>(byte() % 90) - 4 : int16();
    }
};

void check(bool condition) {
    if (!condition) std::abort();
}

void check_inside(const ScreenModel& model, int width, int rows) {
    check(model.width == width && model.rows == rows);
    check(cell_count(model) == static_cast<std::size_t>(width * rows));
    check(model.cursor_row >= 1 && model.cursor_row <= rows);
    check(model.cursor_column >= 1 && model.cursor_column <= width + 1);
    check(model.visible_row >= 1 && model.visible_row <= rows);
    check(model.visible_column >= 1 && model.visible_column <= width + 1);
}

bool same_screen(const ScreenModel& a, const ScreenModel& b) {
    return a.cells == b.cells && a.cursor_row == b.cursor_row &&
           a.cursor_column == b.cursor_column && a.attribute == b.attribute;
}

enum class Outcome { done, stopped, stopped_mid_banner };

// Runs one operation, or one whole banner redraw.
Outcome run_operation(Input& input) {
    const auto outcome = [](int status) {
        return status == INT_MIN ? Outcome::done : Outcome::stopped;
    };
    const std::uint8_t operation = input.byte() % 6;
    switch (operation) {
        case 0: {
            const int foreground = input.argument(), background = input.argument();
            return outcome(run_until_end([&] { set_colours(foreground, background); }));
        }
        case 1: {
            const int row = input.argument(), column = input.argument();
            return outcome(run_until_end([&] { set_cursor(row, column); }));
        }
        case 2:
        case 3: {
            std::string text(input.byte() % 100, ' ');
            for (char& character : text) character = static_cast<char>(input.byte());
            if (operation == 2)
                write_text(text);
            else
                write_line(text);
            return Outcome::done;
        }
        case 4:
            clear_screen();
            return Outcome::done;
        default: {
            const BannerPlacement placement{1 + input.byte() % ROW_SPAN,
                                            1 + input.byte() % COLUMN_SPAN,
                                            1 + input.byte() % COLOUR_SPAN};
            // Operations before the failing one have taken effect.
            if (run_until_end([&] { draw_banner(placement); }) != INT_MIN)
                return Outcome::stopped_mid_banner;
            const ScreenModel first = current_screen();
            check(run_until_end([&] { draw_banner(placement); }) == INT_MIN);
            check(same_screen(first, current_screen()));
            return Outcome::done;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{data, size};
    constexpr int ROW_CHOICES[] = {25, 43, 50};
    ConsoleModes modes;
    modes.screen_output = true;
    modes.width = input.byte() % 2 ? 80 : 40;
    modes.rows = ROW_CHOICES[input.byte() % 3];
    ScriptedConsole& console = reset_scripted_console(modes);
    start_text_screen();
    while (!input.empty()) {
        const ScreenModel before = current_screen();
        const std::size_t reports = console.reports.size();
        const Outcome outcome = run_operation(input);
        if (outcome != Outcome::done) check(console.reports.size() > reports);
        if (outcome == Outcome::stopped) check(same_screen(before, current_screen()));
        check_inside(current_screen(), modes.width, modes.rows);
    }
    return 0;
}
