// The facts the system's terminal database holds about a terminal: what the entry reader
// gives and the decisions of the terminal's abilities are made from.
#pragma once

struct TerminalDescription {
    bool described = false;                // TERM names an entry of the database
    bool background_colour_erase = false;  // bce: erasing fills with the current background
    int colours = -1;                      // colors; -1 when the entry gives none
    bool direct_colour = false;            // the RGB flag or a setrgbf string
};
