/*
 * Turns a blank interval given as text in seconds into the console escape that sets it in minutes.
 * parse_blank_seconds reads the number, blank_minutes_for rounds it up, and blank_interval_escape
 * looks the bytes up in a table built at compile time.
 */
#include "services/blank_interval.h"

#include <array>
#include <cstddef>

namespace {

constexpr long SECONDS_PER_MINUTE = 60;

// "\x1b[9;" then up to two digits, then "]".
constexpr std::string_view ESCAPE_START = "\x1b[9;";
constexpr char ESCAPE_END = ']';
constexpr std::size_t LONGEST_ESCAPE = ESCAPE_START.size() + 2 + 1;

// The 61 escapes, built once: the ends ask for one while the program is going away, so
// nothing is formatted then.
struct EscapeTable {
    std::array<std::array<char, LONGEST_ESCAPE>, LONGEST_BLANK_MINUTES + 1> bytes{};
    // Lengths are kept because they differ: 5 minutes takes 6 bytes, 60 minutes takes 7 and fills
    // its row with no terminating zero.
    std::array<std::size_t, LONGEST_BLANK_MINUTES + 1> sizes{};
};

constexpr EscapeTable make_escapes() {
    EscapeTable table;
    for (int minutes = 0; minutes <= LONGEST_BLANK_MINUTES; ++minutes) {
        auto& out = table.bytes[static_cast<std::size_t>(minutes)];
        std::size_t size = 0;
        for (const char c : ESCAPE_START) out[size++] = c;
        if (minutes >= 10) out[size++] = static_cast<char>('0' + minutes / 10);
        out[size++] = static_cast<char>('0' + minutes % 10);
        out[size++] = ESCAPE_END;
        table.sizes[static_cast<std::size_t>(minutes)] = size;
    }
    return table;
}

constexpr EscapeTable ESCAPES = make_escapes();

}  // namespace

int blank_minutes_for(long seconds) {
    if (seconds <= 0) return BLANK_OFF;
    // Adding 59 before the division rounds up: 600 seconds give 10 minutes, 601 give 11.
    const long minutes = (seconds + SECONDS_PER_MINUTE - 1) / SECONDS_PER_MINUTE;
    return minutes > LONGEST_BLANK_MINUTES ? LONGEST_BLANK_MINUTES : static_cast<int>(minutes);
}

// Trailing newlines and spaces are dropped, but a leading space, a plus sign or a lone minus
// fails. On failure `seconds` keeps its old value.
bool parse_blank_seconds(std::string_view text, long& seconds) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // More digits than an int holds is no interval the kernel keeps.
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    seconds = negative ? -value : value;
    return true;
}

// The view carries its own length and must not be read as a null-terminated string.
std::string_view blank_interval_escape(int minutes) {
    if (minutes < 0) minutes = 0;
    if (minutes > LONGEST_BLANK_MINUTES) minutes = LONGEST_BLANK_MINUTES;
    const auto index = static_cast<std::size_t>(minutes);
    return {ESCAPES.bytes[index].data(), ESCAPES.sizes[index]};
}
