// terminfo's parameter language (the % codes of term(5)) worked out as ncurses' tparm
// works it, and the padding ($<...>) taken out as its tputs takes it out for a terminal
// that needs none. Plain functions on bytes: nothing is allocated.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr int TERMINFO_PARAMETER_COUNT = 9;

// Storage for one worked-out string. tparm's own result is no longer either.
inline constexpr std::size_t TERMINFO_RESULT_ROOM = 256;

struct TerminfoResult {
    char bytes[TERMINFO_RESULT_ROOM];
    std::size_t size = 0;
    // The result did not fit and was cut: not to be sent.
    bool overflowed = false;
};

inline std::string_view view_of(const TerminfoResult& result) {
    return {result.bytes, result.size};
}

// `capability` with its numeric parameters (%p1 to %p9; the ones not given are 0) put in.
// Where the program's strings have no use for it, tparm is not followed: %s and %l take no
// string (there is none to give), the static variables (%P and %g of A to Z) are not kept
// between calls, and a string of the termcap manner (no %p of a parameter among its codes,
// as no entry of the database has for these strings; %p0 counts as one here) is taken with
// its first two parameters pushed. That is tparm's way for the common ones only: it pushes
// as many as the string takes off the stack beyond what it puts there, up to two, and a %i
// changes them on the stack too. NUL in the result stands as 0200, as tparm has it.
TerminfoResult expand_parameters(std::string_view capability, const int* parameters, int count);

// The bytes tputs sends for `string` to a terminal that needs no padding: each delay
// ($<5>, $<2*/>) left out, a '$' that starts none kept.
TerminfoResult without_padding(std::string_view string);

// Both: what the terminal is sent for the capability with these parameters.
TerminfoResult terminal_bytes(std::string_view capability, const int* parameters, int count);
