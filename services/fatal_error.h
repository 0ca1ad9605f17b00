// The stop on a run-time error: the report line on standard output, the key prompt when
// both standard input and output are terminals, the terminal put back, and the end.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

inline constexpr int ILLEGAL_FUNCTION_CALL = 5;

// The failing call's place in the program as two groups of four hexadecimal digits:
// the same call site gives the same digits in every run and every build.
std::string failure_place(const std::source_location& where);
std::string failure_place_of(std::string_view file_name, unsigned line, unsigned column);

// "Illegal function call in module LAMP     at address 1A2B:3C4D", without line ends.
std::string fatal_report_line(int number, std::string_view place);

[[noreturn]] void fatal_error(int number, std::source_location where);
