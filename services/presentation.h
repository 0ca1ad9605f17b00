// Shows the screen model on a terminal: compares the model with what the terminal was
// last sent and produces the bytes of one frame. Plain data and functions; the terminal
// console writes the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/frame.h"
#include "services/screen_model.h"

// The sixteen SGR colours; the same where a bright foreground is an intensity that a later
// dark colour keeps until it is reset (the Linux console); the 256 palette; 24-bit colour.
enum class ColourMode { sixteen, sixteen_by_intensity, palette_256, true_colour };

struct PresentationOptions {
    ColourMode colours = ColourMode::sixteen;
    bool utf8 = true;  // code page 437 pictures as UTF-8; otherwise '?' outside 32-126
    // The terminal erases in the background in force ("bce"). Where it erases in its own
    // default colours instead (GNU screen, entries without bce), every cell is written.
    bool erase_fills_background = true;
};

// What the terminal was last sent.
struct TerminalScreen {
    int columns = 80;  // the terminal's own size: what lies outside it is clipped
    int lines = 25;
    bool known = false;  // false at start and after a resize: present everything again
    CellStore cells;     // as the model's cells, for a model of the size below
    int model_width = 0, model_rows = 0;
    std::uint32_t clear_count = 0;            // the model's clear_count when last presented
    int attribute = -1;                       // the colours in force on the terminal; -1 unknown
    int cursor_row = -1, cursor_column = -1;  // the terminal's cursor; -1 unknown
    bool cursor_hidden = false;
    int outside_background = -1;   // the background beyond the model; -1 unknown
    std::uint32_t bell_count = 0;  // the model's bell_count when last presented
};

// The most bytes that present_frame and an end after it append to one frame; no more than
// a Frame holds.
extern const std::size_t LARGEST_FRAME_BYTES;

// Appends to `out` the bytes that bring the terminal from `shown` to `model`, and
// updates `shown`. Nothing when nothing changed.
void present_frame(const ScreenModel& model, TerminalScreen& shown,
                   const PresentationOptions& options, Frame& out);

// The bytes that end the program's use of the terminal: colours reset, the cursor at
// the model's logical cursor (a pending column taken as the last one, the place kept
// within the terminal) and shown again.
void present_end(const ScreenModel& model, TerminalScreen& shown, Frame& out);

// Resets the colours and moves the terminal's cursor to the model's visible cursor, for
// a report written there; afterwards the cursor's place counts as unknown.
void present_cursor_at_visible(const ScreenModel& model, TerminalScreen& shown, Frame& out);
