// A compiled entry of the system's terminal database (the format of term(5): the
// legacy one and the one with 32-bit numbers, with ncurses' extended capabilities), read
// for the facts the program decides by and the strings it sends. Plain data and
// functions: the console finds the entry's file and hands over its bytes.
//
// The program takes an entry exactly when ncurses' terminfo library would set it up, and
// reads the same facts from it, also from a damaged entry: a program that used the
// library would see the terminal so, and the search for an entry goes on or stops where
// the library's does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/terminal_description.h"

// How much of an entry's file ncurses reads; anything after that is not looked at.
inline constexpr std::size_t TERMINFO_ENTRY_MAX_BYTES = 32769;

enum class EntryForm {
    broken,   // not an entry: the search goes on to the next place
    refused,  // an entry, of a generic or hard-copy terminal: the search ends there
    usable,
};

struct TerminfoEntry {
    EntryForm form = EntryForm::broken;
    TerminalDescription description;  // described only when usable
};

TerminfoEntry read_terminfo_entry(const std::uint8_t* bytes, std::size_t size);

// The facts of one entry; `described` false unless the entry is usable.
TerminalDescription parse_terminfo_entry(const std::uint8_t* bytes, std::size_t size);

// Whether `name` may name an entry: not empty, and no path of its own ('/'), so that a
// TERM from outside can only ever choose among the database's files; nor a ':', which
// ncurses refuses in a name (it would part the names of a termcap entry).
bool is_terminfo_name(const char* name);
