// Shows the screen model on a terminal: compares the model with what the terminal was
// last sent and produces the bytes of one frame. Plain data and functions; the terminal
// console writes the bytes.
#pragma once

#include <cstdint>

#include "services/frame.h"
#include "services/screen_model.h"
#include "services/terminal_abilities.h"

struct PresentationOptions {
    TerminalAbilities terminal;
    bool utf8 = true;  // code page 437 pictures as UTF-8; otherwise '?' outside 32-126
};

// What the terminal was last sent: its cells within the model, the colours in force and
// where its cursor stands. Every byte of a frame goes through the writer that keeps it.
struct TerminalScreen {
    int columns = 80;  // the terminal's own size: what lies outside it is clipped
    int lines = 25;
    bool known = false;  // false at start, after a resize and after a cut frame
    CellStore cells;     // as the model's cells, for a model of the size below
    int model_width = 0, model_rows = 0;
    std::uint32_t clear_count = 0;            // the model's clear_count when last presented
    int attribute = -1;                       // the colours in force on the terminal; -1 unknown
    int cursor_row = -1, cursor_column = -1;  // the terminal's cursor; -1 unknown
    bool cursor_hidden = false;
    int outside_background = -1;   // the background beyond the model; -1 unknown
    std::uint32_t bell_count = 0;  // the model's bell_count when last presented
};

// Appends to `out` the bytes that bring the terminal from `shown` to `model`, and
// updates `shown`. Nothing when nothing changed. A frame cut short (see Frame) leaves the
// terminal unknown, so that the next one presents everything again.
void present_frame(const ScreenModel& model, TerminalScreen& shown,
                   const PresentationOptions& options, Frame& out);

// The bytes that end the program's use of the terminal: colours reset, the cursor at
// the model's logical cursor (a pending column taken as the last one, the place kept
// within the terminal) and shown again.
void present_end(const ScreenModel& model, TerminalScreen& shown,
                 const PresentationOptions& options, Frame& out);

// The end after a report: the report moved the cursor, so it stays where the report left
// it, and only the colours and the cursor's visibility come back.
void present_end_after_report(const ScreenModel& model, TerminalScreen& shown,
                              const PresentationOptions& options, Frame& out);

// Resets the colours and moves the terminal's cursor to the model's visible cursor, for
// a report written there; afterwards the cursor's place counts as unknown.
void present_cursor_at_visible(const ScreenModel& model, TerminalScreen& shown,
                               const PresentationOptions& options, Frame& out);
