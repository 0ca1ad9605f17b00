/*
 * Ends the program on a run-time error with a one-line report. The call site is reduced to its
 * bare file name and line, hashed into eight hexadecimal digits, and placed in the report after
 * the message for the error number. The report goes out before any key wait, and the error number
 * is passed on to console_end last.
 */
#include "services/fatal_error.h"

#include <charconv>

#include "services/console.h"

namespace {

constexpr std::string_view LINE_END = "\r\n";
constexpr std::string_view MODULE_NAME = "LAMP    ";  // an 8-character field
constexpr std::string_view PROMPT = "Hit any key to return to system";
constexpr std::string_view UNPRINTABLE = "Unprintable error";
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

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
    // A number missing from the table still gets a report, with this general wording.
    return UNPRINTABLE;
}

// Only the file's own name enters the place, so that the build folder does not.
std::string_view file_name_only(std::string_view path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return path;
    return std::string_view(path.data() + slash + 1, path.size() - slash - 1);
}

// FNV-1a: small, fixed and the same on every compiler.
constexpr std::uint32_t FNV_OFFSET = 2166136261u;
constexpr std::uint32_t FNV_PRIME = 16777619u;

std::uint32_t fnv1a(std::string_view bytes, std::uint32_t hash) {
    for (char byte : bytes) {
        // Without the cast, a negative char would sign-extend and change the upper bits of the
        // hash too.
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= FNV_PRIME;
    }
    return hash;
}

void append(ReportLine& line, std::string_view text) {
    // Text beyond the line's 96 bytes is dropped silently; the illegal function call report takes
    // 61.
    for (char character : text)
        if (line.length < sizeof line.text) line.text[line.length++] = character;
}

}  // namespace

FailurePlace failure_place(const CallSite& where) {
    return failure_place_of(file_name_only(where.file_name), where.line);
}

// The hash of "file-name:line".
FailurePlace failure_place_of(std::string_view file_name, unsigned line) {
    char number[12];
    const auto written = std::to_chars(number, number + sizeof number, line);
    // Each call continues from the previous hash, so the three together equal one pass over the
    // joined text.
    std::uint32_t hash = fnv1a(file_name, FNV_OFFSET);
    hash = fnv1a(":", hash);
    hash = fnv1a(std::string_view(number, static_cast<std::size_t>(written.ptr - number)), hash);
    FailurePlace place;
    for (int digit = 0; digit < 8; ++digit) {
        // Digits 4 to 7 move one place right to leave index 4 for the colon: digit 4 takes bits 12
        // to 15 and lands at index 5.
        const int at = digit < 4 ? digit : digit + 1;
        place.digits[at] = HEX_DIGITS[(hash >> (28 - 4 * digit)) & 0xF];
    }
    place.digits[4] = ':';
    return place;
}

ReportLine fatal_report_line(int number, std::string_view place) {
    ReportLine line;
    append(line, message_for(number));
    append(line, " in ");
    append(line, "module ");
    append(line, MODULE_NAME);
    append(line, " at address ");
    append(line, place);
    return line;
}

void fatal_error(int number, CallSite where) {
    const FailurePlace place = failure_place(where);
    console_write_report(LINE_END);
    console_write_report(fatal_report_line(number, place.text()).view());
    console_write_report(LINE_END);
    const ConsoleModes& modes = console_modes();
    // With either stream redirected, the program ends without waiting for a key.
    if (modes.keyboard_input && modes.screen_output) {
        console_write_report(LINE_END);
        console_write_report(PROMPT);
        console_wait_for_any_key();
        console_write_report(LINE_END);
    }
    console_end(number);
}
