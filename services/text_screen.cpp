#include "services/text_screen.h"

#include <string>

#include "services/console.h"
#include "services/fatal_error.h"

namespace {

constexpr std::string_view LINE_END_BYTES = "\r\n";

struct TextScreenState {
    ConsoleModes modes;
    ScreenModel model = make_screen_model(80, 25);
    // Redirected output keeps a column of its own for the fit rule.
    int output_column = 1;
    std::string output;
};

TextScreenState state;

void output_line_end() {
    state.output.append(LINE_END_BYTES);
    state.output_column = 1;
}

void write_redirected(std::string_view text) {
    if (text.empty()) return;
    const int width = state.model.width;
    const int room = width - state.output_column + 1;
    if (static_cast<int>(text.size()) > room && state.output_column != 1) output_line_end();
    for (char character : text) {
        if (character == '\n' || character == '\r') {
            output_line_end();
            continue;
        }
        if (state.output_column == width + 1) output_line_end();
        state.output.push_back(character);
        ++state.output_column;
    }
}

void send_output() {
    if (state.output.empty()) return;
    console_write_output(state.output);
    state.output.clear();
}

}  // namespace

void start_text_screen() {
    state = TextScreenState{};
    state.modes = console_start();
    state.model = make_screen_model(state.modes.width, state.modes.rows);
}

void clear_screen() { model_clear(state.model); }

void set_colours(int foreground, int background, CallSite where) {
    if (!colours_are_legal(foreground, background)) fatal_error(ILLEGAL_FUNCTION_CALL, where);
    model_set_colours(state.model, foreground, background);
}

void set_cursor(int row, int column, CallSite where) {
    if (!cursor_is_legal(state.model, row, column)) fatal_error(ILLEGAL_FUNCTION_CALL, where);
    model_set_cursor(state.model, row, column);
}

void write_text(std::string_view text) {
    if (state.modes.screen_output) {
        model_write_text(state.model, text);
    } else {
        write_redirected(text);
    }
}

void write_line(std::string_view text) {
    write_text(text);
    if (state.modes.screen_output) {
        model_line_end(state.model);
    } else {
        output_line_end();
        send_output();
    }
}

KeyText poll_key() {
    if (state.modes.keyboard_input) return console_poll_keyboard(state.model);
    send_output();
    const int byte = console_read_input_byte();
    if (byte == END_OF_INPUT) end_program();
    return character_key(static_cast<std::uint8_t>(byte));
}

void reset_files() {
    send_output();
    console_sync_disks();
}

void end_program() {
    send_output();
    console_end(state.model, 0);
}

void flush_text_screen_output() { send_output(); }

const ScreenModel& current_screen() { return state.model; }
bool keyboard_is_input() { return state.modes.keyboard_input; }
bool screen_is_output() { return state.modes.screen_output; }
