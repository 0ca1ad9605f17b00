// The stop on a run-time error: the report line on standard output, the key prompt when
// both standard input and output are terminals, the terminal put back, and the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/call_site.h"

inline constexpr int ILLEGAL_FUNCTION_CALL = 5;

// The failing call's place in the program as two groups of four hexadecimal digits:
// the same call site gives the same digits in every run and every build.
struct FailurePlace {
    char digits[10] = {};  // "1A2B:3C4D" and its terminating NUL

    std::string_view text() const { return std::string_view(digits, 9); }
    friend bool operator==(const FailurePlace& a, const FailurePlace& b) {
        return a.text() == b.text();
    }
};

FailurePlace failure_place(const CallSite& where);
FailurePlace failure_place_of(std::string_view file_name, unsigned line);

// "Illegal function call in module LAMP     at address 1A2B:3C4D", without line ends.
struct ReportLine {
    char text[96] = {};
    std::size_t length = 0;

    std::string_view view() const { return std::string_view(text, length); }
};

ReportLine fatal_report_line(int number, std::string_view place);

[[noreturn]] void fatal_error(int number, CallSite where);
