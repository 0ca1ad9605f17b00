// The stop on a run-time error: the report line on standard output, the key prompt when
// both standard input and output are terminals, the terminal put back, and the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/call_site.h"

inline constexpr int ILLEGAL_FUNCTION_CALL = 5;

// The failing call's place in the program as two groups of four hexadecimal digits:
// the same call site gives the same digits in every run and every build.
std::string failure_place(const CallSite& where);
std::string failure_place_of(std::string_view file_name, unsigned line);

// "Illegal function call in module LAMP     at address 1A2B:3C4D", without line ends.
std::string fatal_report_line(int number, std::string_view place);

[[noreturn]] void fatal_error(int number, CallSite where);
