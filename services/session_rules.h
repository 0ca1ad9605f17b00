// The terminal session's decisions, apart from the calls that carry them out: which
// modes the run takes from what it found, where the screen and the keyboard are, what a
// continue after a stop does and in which order, and which sequence ends the use of the
// screen. Plain data and functions; services/console/ acts on them.
#pragma once

#include <termios.h>

#include <cstddef>

#include "services/console.h"

struct TerminalSize {
    int columns = 0;
    int lines = 0;
};

// Where the keyboard and the screen are, decided once at start from which standard
// streams are terminals, and the model's size from the terminal's when one tells it
// (`size` null: none does). The screen output is a terminal the model is presented on;
// otherwise written text goes to standard output as the text itself.
ConsoleModes decide_console_modes(bool input_is_terminal, bool output_is_terminal,
                                  const TerminalSize* size);

// The model's size for a terminal of this size: 80 columns when it has room for them,
// else 40; 43 or 50 rows when it has exactly that many, else 25.
int model_width_for(const TerminalSize& size);
int model_rows_for(const TerminalSize& size);

// What the program uses a terminal for: the keyboard, the screen, or both.
struct TerminalUse {
    bool keyboard = false;
    bool screen = false;
};

// The run's modes for a terminal from the ones found there, with TCSANOW so that nothing
// typed is thrown away:
//  - the keyboard raw: no echo, no line editing, no key that acts (Ctrl+C, Ctrl+Z,
//    Ctrl+\, Ctrl+S and Ctrl+Q are plain characters), reads that never wait;
//  - the screen's output taken as sent, every byte as it is: the presentation moves the
//    cursor with carriage returns and the reports end their lines with CR LF, so no
//    output processing of the user's (ocrnl, onlret, olcuc, tab and fill delays) may
//    turn them into something else;
//  - a screen that is not also the keyboard: its echo off, so that what is typed there
//    never draws on the banner, and the keys that raise a signal kept (Ctrl+\ and
//    Ctrl+Z are then the one way out) without the flush that would cut a frame.
termios run_modes_for(const termios& found, TerminalUse use);

// One thing a continue after a stop does.
enum class ContinueStep {
    run_modes,  // the run's modes set again: the shell may have put its own back
    pace,       // the pace taken up from now: the time stopped is not the pace's
    repaint,    // the whole model presented again, someone may have written over it;
                // its frame carries the console's unblank escape like every other
};

struct ContinuePlan {
    ContinueStep steps[3];
    std::size_t count = 0;
};

// What a continue does, in the order the terminal needs: the modes before anything
// reads the keyboard or writes the screen, the pace before the repaint that it times.
ContinuePlan plan_continue(const ConsoleModes& modes);

// How the use of the screen ends.
enum class ScreenEnd {
    last_frame,          // the model presented as it stands, colours reset, the cursor
                         // shown at the model's cursor (the prompt follows below the banner)
    colours_and_cursor,  // after a report, which moved the cursor: colours reset and the
                         // cursor shown where the report left it
};

ScreenEnd screen_end_for(bool report_written);
