#include "services/text_screen.h"

#include "services/console.h"
#include "services/fatal_error.h"

namespace {

constexpr std::string_view LINE_END_BYTES = "\r\n";

struct TextScreenState {
    ScreenModel model = make_screen_model(80, 25);
    // Redirected output keeps a column of its own for the fit rule.
    int output_column = 1;
};

TextScreenState state;

void output_line_end() {
    console_write_output(LINE_END_BYTES);
    state.output_column = 1;
}

bool is_line_end(char character) {
    return character == '\n' || character == '\r';
}

// The text goes to the console in runs that fit on the current line.
void write_redirected(std::string_view text) {
    if (text.empty()) return;
    const int width = state.model.width;
    if (text_starts_on_next_line(width, state.output_column, text.size())) output_line_end();
    while (!text.empty()) {
        if (is_line_end(text.front())) {
            output_line_end();
            text.remove_prefix(1);
            continue;
        }
        if (state.output_column == width + 1) output_line_end();
        const auto fits = static_cast<std::size_t>(width + 1 - state.output_column);
        std::size_t run = 0;
        while (run < text.size() && run < fits && !is_line_end(text[run])) ++run;
        console_write_output(std::string_view(text.data(), run));
        state.output_column += static_cast<int>(run);
        text.remove_prefix(run);
    }
}

}  // namespace

void start_text_screen() {
    state = TextScreenState{};
    console_start(state.model);
}

void clear_screen() {
    model_clear(state.model);
}

void set_colours(int foreground, int background, CallSite where) {
    if (!colours_are_legal(foreground, background)) fatal_error(ILLEGAL_FUNCTION_CALL, where);
    model_set_colours(state.model, foreground, background);
}

void set_cursor(int row, int column, CallSite where) {
    if (!cursor_is_legal(state.model, row, column)) fatal_error(ILLEGAL_FUNCTION_CALL, where);
    model_set_cursor(state.model, row, column);
}

void write_text(std::string_view text) {
    if (console_modes().screen_output) {
        model_write_text(state.model, text);
    } else {
        write_redirected(text);
    }
}

void write_line(std::string_view text) {
    write_text(text);
    if (console_modes().screen_output) {
        model_line_end(state.model);
    } else {
        output_line_end();
    }
}

KeyText poll_key() {
    if (console_modes().keyboard_input) return console_poll_keyboard();
    const int byte = console_read_input_byte();
    if (byte == END_OF_INPUT) end_program();
    return character_key(static_cast<std::uint8_t>(byte));
}

// No file of the program's own is open; what it writes is its standard output, and only
// that is committed: asking the kernel to write out every file system could hang on a
// stalled network mount before anything is drawn.
void reset_files() {
    console_commit_output();
}

void end_program() {
    console_end(0);
}

const ScreenModel& current_screen() {
    return state.model;
}
