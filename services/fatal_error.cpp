#include "services/fatal_error.h"

#include <cstdio>

#include "services/console.h"
#include "services/text_screen.h"

namespace {

constexpr std::string_view LINE_END = "\r\n";
constexpr std::string_view MODULE_NAME = "LAMP    ";  // an 8-character field
constexpr std::string_view PROMPT = "Hit any key to return to system";
constexpr std::string_view UNPRINTABLE = "Unprintable error";

struct ErrorText {
    int number;
    std::string_view message;
};

constexpr ErrorText ERROR_TEXTS[] = {
    {ILLEGAL_FUNCTION_CALL, "Illegal function call"},
};

std::string_view message_for(int number) {
    for (const ErrorText& text : ERROR_TEXTS)
        if (text.number == number) return text.message;
    return UNPRINTABLE;
}

// Only the file's own name enters the place, so that the build folder does not.
std::string_view file_name_only(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// FNV-1a: small, fixed and the same on every compiler.
std::uint32_t fnv1a(std::string_view bytes, std::uint32_t hash = 2166136261u) {
    for (char byte : bytes) {
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

std::string failure_place(const CallSite& where) {
    return failure_place_of(file_name_only(where.file_name), where.line);
}

std::string failure_place_of(std::string_view file_name, unsigned line) {
    const std::string site = std::string(file_name) + ":" + std::to_string(line);
    const std::uint32_t hash = fnv1a(site);
    char digits[10];
    std::snprintf(digits, sizeof digits, "%04X:%04X", static_cast<unsigned>(hash >> 16),
                  static_cast<unsigned>(hash & 0xFFFF));
    return digits;
}

std::string fatal_report_line(int number, std::string_view place) {
    std::string line(message_for(number));
    line.append(" in ").append("module ").append(MODULE_NAME).append(" at address ");
    line.append(place);
    return line;
}

void fatal_error(int number, CallSite where) {
    const ScreenModel& model = current_screen();
    std::string report(LINE_END);
    report.append(fatal_report_line(number, failure_place(where))).append(LINE_END);
    console_write_report(model, report);
    if (keyboard_is_input() && screen_is_output()) {
        std::string prompt(LINE_END);
        prompt.append(PROMPT);
        console_write_report(model, prompt);
        console_wait_for_any_key();
        console_write_report(model, LINE_END);
    }
    console_end(model, number);
}
