// Terminal entries of every kind the program meets: xterm's, direct colour, the
// multiplexers', the emulators', 32-bit numbers, the Linux console, and old ones without
// colour. The reader's unit test compares each installed one with ncurses, and its fuzz
// target starts from them.
#pragma once

inline constexpr const char* TERMINFO_ENTRIES[] = {
    "xterm",
    "xterm-256color",
    "xterm-direct",
    "xterm-16color",
    "screen",
    "screen-256color",
    "screen.xterm-256color",
    "tmux",
    "tmux-256color",
    "tmux-direct",
    "linux",
    "rxvt-unicode",
    "rxvt-unicode-256color",
    "st",
    "st-256color",
    "st-direct",
    "kitty",
    "xterm-kitty",
    "alacritty",
    "konsole-direct",
    "vt100",
    "vt220",
    "ansi",
    "dumb",
};
