// The text screen and keyboard the banner draws on and polls, and the program-level
// operations around them. The banner calls nothing else of the services.
#pragma once

#include <string_view>

#include "services/call_site.h"
#include "services/key_text.h"
#include "services/screen_model.h"

// Decides the input and output modes and takes the console's size, drawing nothing.
void start_text_screen();

void clear_screen();
// An illegal value is run-time error 5; `where` names the failing call in the report.
void set_colours(int foreground, int background, CallSite where = CallSite::current());
void set_cursor(int row, int column, CallSite where = CallSite::current());
void write_text(std::string_view text);
void write_line(std::string_view text);
// Never waits on the keyboard; on redirected input it reads exactly one byte.
KeyText poll_key();
void reset_files();
[[noreturn]] void end_program();

// Read access for tests and benchmarks.
const ScreenModel& current_screen();
