/*
 * Stands in for the real console with one object that feeds the program its keys and bytes and
 * records what comes out. The modes have to be set by a reset before console_start sizes the model
 * from them.
 */
#include "scripted_console.h"

namespace {
ScriptedConsole console;
}

ScriptedConsole& reset_scripted_console(ConsoleModes modes) {
    console = ScriptedConsole{};
    console.modes = modes;
    return console;
}

ScriptedConsole& scripted_console() {
    return console;
}

void console_start(ScreenModel& model) {
    model = make_screen_model(console.modes.width, console.modes.rows);
}

const ConsoleModes& console_modes() {
    return console.modes;
}

KeyText console_poll_keyboard() {
    // Counted before the limit is tested: with a limit of 2500, 2500 polls get an answer and the
    // next one throws, leaving polls at 2501.
    const long poll = console.polls++;
    if (poll >= console.poll_limit) throw ProgramEnded{POLL_LIMIT_STATUS};
    if (poll < static_cast<long>(console.keys.size())) return console.keys[poll];
    return NO_KEY;
}

int console_read_input_byte() {
    ++console.polls;
    if (console.input_read == console.input.size()) return END_OF_INPUT;
    // The cast keeps byte 0xFF at 255 where char is signed.
    return static_cast<unsigned char>(console.input[console.input_read++]);
}

void console_write_output(std::string_view bytes) {
    console.output.append(bytes);
}

void console_commit_output() {
    console.output_committed = true;
}

void console_write_report(std::string_view text) {
    console.reports.append(text);
}

void console_wait_for_any_key() {
    ++console.key_waits;
}

void console_end(int status) {
    throw ProgramEnded{status};
}
