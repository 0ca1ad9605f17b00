// The Linux virtual console kept from blanking while the program shows there: the kernel
// blanks a console after its blank interval without typing, whatever is written to it,
// and an advertisement that goes dark has failed. Every frame that changes the screen
// carries the console's unblank escape, which starts the kernel's blank timer afresh (and
// lights a blanked screen) without touching the interval itself. So no end has anything
// to put back, a kill included, and programs on two consoles cannot take each other's
// setting for the one to restore. An interval shorter than a placement still blanks the
// screen until the next one. Nothing of it goes to any other terminal, whatever TERM says.
#pragma once

#include "services/frame.h"

// At start, on the screen's descriptor: whether it is a virtual console of the kernel.
// Sends nothing.
void blanking_start(int screen_fd);

// After a frame is built into `frame`: the unblank escape, when the screen is a virtual
// console and the frame holds something, so that an unchanged redraw still writes nothing.
void blanking_after_frame(Frame& frame);
