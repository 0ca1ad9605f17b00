// The Linux virtual console's blanking, kept off while the program shows there: the
// kernel blanks the console after its blank interval whatever is written to it, and an
// advertisement that goes dark has failed. Turned off with the first frame (the start
// writes nothing) and put back, as the interval in force at start, by every end; after a
// stop it is turned off again with the next frame. Nothing of it goes to any other
// terminal, whatever TERM says.
#pragma once

#include "services/frame.h"

// At start, on the screen's descriptor: whether it is a virtual console of the kernel,
// and the interval in force (read, never written). Sends nothing.
void blanking_start(int screen_fd);

// Before a frame is built into `frame`: the escape that turns blanking off, when the
// screen is a virtual console and it is not off already.
void blanking_before_frame(Frame& frame);

// With the end sequence in `frame`: the interval found at start, when it was turned off.
void blanking_at_end(Frame& frame);

// At an end whose sequence did not reach the screen (a hang-up: the descriptor is dead,
// the console itself is not): the interval found at start written through a descriptor of
// the console opened afresh, when it was ever turned off. Best effort, never waits.
void blanking_put_back_through_device();
