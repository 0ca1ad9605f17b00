// What the terminal the program draws on can show, decided once at start from the
// environment and from what the system's terminal database says about TERM. Nothing is
// asked of the terminal itself: a reply would land among the keys typed ahead.
#pragma once

#include "services/terminal_description.h"

// The variables that tell which terminal, and which multiplexer, stand in between.
struct TerminalEnvironment {
    const char* term = nullptr;       // TERM
    const char* colorterm = nullptr;  // COLORTERM: "truecolor" or "24bit" announce 24-bit
    const char* sty = nullptr;        // STY: set by GNU screen in every window
    const char* tmux = nullptr;       // TMUX: set by tmux in every pane
};

// The sixteen SGR colours; the same where a bright foreground is an intensity that a later
// dark colour keeps until it is reset (the Linux console); the 256 palette; 24-bit colour.
enum class ColourMode { sixteen, sixteen_by_intensity, palette_256, true_colour };

struct TerminalAbilities {
    ColourMode colours = ColourMode::sixteen;
    // The terminal erases in the background in force ("bce"). Where it erases in its own
    // default colours instead (GNU screen, entries without bce), every cell is written.
    bool erase_fills_background = true;
    // Whether the terminal can place its cursor (cup). A terminal that cannot is sent the
    // banner as text, as redirected output is, and no sequence at all.
    bool addresses_cursor = true;
    // Every sequence is the entry's own, worked out from `entry`. Without an entry (TERM
    // unset or unknown) the program sends the ECMA-48 sequences nearly every terminal of
    // today takes.
    bool from_entry = false;
    // The colours as SGR, with several set by one sequence: where the entry's setaf and
    // setab are SGR's 30-37 and 40-47 (or without an entry).
    bool sgr_colours = true;
    // No colour at all (no colors, or colors#2): the bright colours bold, the dark ones
    // plain, each where the entry can; the screen in the terminal's own background.
    bool monochrome = false;
    TerminalDescription entry{};  // its strings, when `from_entry`
};

// Whether TERM is worth looking up: not unset, not empty.
bool names_a_terminal(const char* term);

// Colours: 24-bit where the description says so, or where COLORTERM announces it and
// neither GNU screen (before 5.0 it drops 24-bit colours) nor the Linux console (its
// palette is already the PC's; it only approximates 24-bit) stands in the way; else the
// 256 palette where the description gives at least 256 colours; else the 16 SGR colours,
// made by intensity on the Linux console.
// Erasing is trusted where the description has bce. Inside GNU screen only screen's own
// entries count for direct colour and bce. Without a description (TERM unset, dumb or
// unknown) the name and COLORTERM decide, and erasing is trusted outside GNU screen.
// With a description the sequences are the entry's: colours as SGR where its setaf and
// setab are SGR's, else its own strings, or none for a monochrome entry.
TerminalAbilities terminal_abilities_for(const TerminalEnvironment& environment,
                                         const TerminalDescription& description);
