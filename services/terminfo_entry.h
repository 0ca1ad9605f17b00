// A compiled entry of the system's terminal database (the format of term(5): the
// legacy one and the one with 32-bit numbers, with ncurses' extended capabilities), read
// for the few facts the program decides by. Plain data and functions: the console finds
// the entry's file and hands over its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/terminal_description.h"

// The largest entry the format can describe (ncurses' own limit for the extended format).
inline constexpr std::size_t TERMINFO_ENTRY_MAX_BYTES = 32768;

// The facts of one entry; `described` false when the bytes are not a well-formed entry.
TerminalDescription parse_terminfo_entry(const std::uint8_t* bytes, std::size_t size);

// Whether `name` may name an entry: not empty, and no path of its own ('/'), so that a
// TERM from outside can only ever choose among the database's files.
bool is_terminfo_name(const char* name);
