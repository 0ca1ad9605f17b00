// What the text screen needs from the device it stands for: the terminal and the
// process's standard input and output. The program links the terminal console; tests
// link a scripted one in its place, so the text screen's own code is the same in both.
#pragma once

#include <string_view>

#include "services/key_text.h"
#include "services/screen_model.h"

struct ConsoleModes {
    bool keyboard_input = false;  // standard input is a terminal
    bool screen_output = false;   // standard output is a terminal the model is shown on
    // Standard output a terminal that cannot place its cursor: the text written there as
    // to a file, with no escape sequence at all.
    bool text_on_terminal = false;
    int width = 80;
    int rows = 25;
};

inline constexpr int END_OF_INPUT = -1;

// Decides the modes once, makes `model` the console's size and keeps it: every frame
// shows it. Nothing is drawn and nothing is queried.
void console_start(ScreenModel& model);

// The modes decided at start, the one copy of them.
const ConsoleModes& console_modes();

// One keyboard poll: shows the model when the screen may change, keeps the pace, and
// returns at most one key. Never waits for a key.
KeyText console_poll_keyboard();

// One byte of redirected standard input (0 to 255), or END_OF_INPUT. A read error
// ends the program with status 1.
int console_read_input_byte();

// Redirected standard output. Buffered; written out before any read that can block and
// at every end.
void console_write_output(std::string_view bytes);

// Commits what the program writes to its disk: its redirected standard output, when that
// is a regular file.
void console_commit_output();

// Writes a report through the operating system where the visible cursor stands on the
// terminal, or to redirected standard output.
void console_write_report(std::string_view text);

// The fatal stop's prompt wait, when input and output are both terminals: a short
// fixed pause, the type-ahead emptied, then one key without echo.
void console_wait_for_any_key();

// Puts back what start-up changed and ends the process with the status.
[[noreturn]] void console_end(int status);
