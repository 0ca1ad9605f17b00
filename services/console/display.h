// The screen model shown on the terminal: frames of the cells that changed, written to
// the screen's own descriptor. A frame cut short by an ending signal is finished before
// anything else is sent, so that the terminal never takes a sequence cut in two.
#pragma once

#include <string_view>

#include "services/console/modes.h"
#include "services/console/write.h"
#include "services/presentation.h"
#include "services/screen_model.h"

// Set once at start: the model to show, where, how, and the terminal's size then.
void display_start(const ScreenModel& model, int fd, const PresentationOptions& options,
                   const TerminalSize& size);

// Whether the model is shown on a terminal at all.
bool display_is_on();

// Brings the terminal to the model: what is left of a cut frame first, then the cells
// that changed. Nothing once a report has been written there.
WriteResult display_present(const WritePolicy& policy);

// The terminal's size changed, or someone may have written over it (a stop): the next
// frame presents everything again.
void display_repaint_all(const TerminalSize& size);

// The end of the program's use of the terminal: the model presented as it stands last,
// then colours reset and the cursor shown at the model's cursor; after a report, only
// the colours and the cursor. Safe to run again: the second time it sends nothing.
WriteResult display_end(const WritePolicy& policy);

// A report written where the model's visible cursor stands (the first time: the model
// presented, colours reset, the cursor there), one character after the other. No frame
// follows a report.
WriteResult display_report(std::string_view text, const WritePolicy& policy);

// Whether the cursor is hidden: what display_end undoes.
bool display_has_hidden_cursor();
