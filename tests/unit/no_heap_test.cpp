// The screen model and its presentation allocate nothing: the program runs on fixed
// storage, so showing the screen cannot run out of memory mid-run. Every allocation made
// by the test program is counted here; the work below must add none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "services/code_page_437.h"
#include "services/presentation.h"
#include "services/screen_model.h"

namespace {
std::size_t allocations = 0;
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

// Model work of every kind, then frames to an unknown terminal, an unchanged one, after a
// clear, the report's place and the end.
void show_a_screen(ScreenModel& model, TerminalScreen& shown, Frame& out) {
    model_set_colours(model, 12, 0);
    model_clear(model);
    for (int line = 0; line < 60; ++line) {  // scrolls the text window
        model_set_colours(model, 16 + line % 16, line % 8);
        model_write_text(model, "Lamplight Commons\t\x07\x1c\x1d\x1e\x1f\xdb");
        model_line_end(model);
    }
    model_set_cursor(model, model.rows, 1);
    model_write_text(model, "the last row");
    for (const PresentationOptions options :
         {PresentationOptions{{ColourMode::true_colour, true}, true},
          PresentationOptions{{ColourMode::sixteen, false}, false}}) {
        shown.known = false;
        present_frame(model, shown, options, out);
        present_frame(model, shown, options, out);
        model_clear(model);
        model_write_text(model, "x");
        present_frame(model, shown, options, out);
    }
    present_cursor_at_visible(model, shown, out);
    present_end(model, shown, out);
    (void)code_page_437_code(U'\u2588');
}

TEST(NoHeap, TheModelAndItsPresentationAllocateNothing) {
    for (const auto& [width, rows, columns, lines] :
         {std::array{80, 25, 80, 25}, std::array{80, 50, 100, 60}, std::array{40, 25, 20, 5}}) {
        ScreenModel model = make_screen_model(width, rows);
        TerminalScreen shown;
        shown.columns = columns;
        shown.lines = lines;
        struct : FrameSender {
            std::size_t send(std::string_view bytes) override { return bytes.size(); }
        } dropped;  // a large frame's parts are taken and dropped
        Frame out;
        out.sender = &dropped;
        const std::size_t before = allocations;
        show_a_screen(model, shown, out);
        const std::size_t made = allocations - before;
        EXPECT_EQ(made, 0u) << width << "x" << rows;
        EXPECT_GT(out.size, 0u);
    }
}

TEST(NoHeap, TheCountSeesAnAllocation) {
    const std::size_t before = allocations;
    const std::vector<int> probe(7);
    EXPECT_EQ(allocations - before, 1u);
}

}  // namespace
