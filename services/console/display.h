// The screen model shown on the terminal: frames of the cells that changed, written to
// the screen's own descriptor. A frame cut short by an ending signal is finished before
// anything else is sent, so that the terminal never takes a sequence cut in two.
#pragma once

#include <cstddef>
#include <string_view>

#include "services/console/streams.h"
#include "services/frame.h"
#include "services/presentation.h"
#include "services/screen_model.h"
#include "services/session_rules.h"

// The parts of a frame too large for its storage, written while the frame is built;
// what one could not write stays in the frame as the rest of a cut frame.
struct DisplaySender final : FrameSender {
    const Streams* streams = nullptr;
    int fd = -1;
    WritePolicy policy;  // the building frame's
    WriteResult last;    // how the last part went
    std::size_t send(std::string_view bytes) override;
};

struct Display {
    const ScreenModel* model = nullptr;  // null: the model is shown nowhere
    PresentationOptions options;
    TerminalScreen shown;
    Frame frame;
    DisplaySender sender;
    std::size_t frame_written = 0;  // how much of `frame` the terminal has taken
    bool report_written = false;
    bool ended = false;
};

// Set once the run's modes are on: the model to show, where, how, and the terminal's
// size then. Until then every other call sends nothing.
void display_start(Display& display, const ScreenModel& model, const Streams& streams,
                   const PresentationOptions& options, const TerminalSize& size);

// Brings the terminal to the model: what is left of a cut frame first, then the cells
// that changed. Nothing once a report has been written there.
WriteResult display_present(Display& display, const WritePolicy& policy);

// The terminal's size changed, or someone may have written over it (a stop): the next
// frame presents everything again.
void display_repaint_all(Display& display, const TerminalSize& size);

// The end of the program's use of the terminal (services/session_rules.h says which).
// Safe to run again: the second time it sends nothing.
WriteResult display_end(Display& display, const WritePolicy& policy);

// A report written where the model's visible cursor stands (the first time: the model
// presented, colours reset, the cursor there), one character after the other. No frame
// follows a report.
WriteResult display_report(Display& display, std::string_view text, const WritePolicy& policy);
