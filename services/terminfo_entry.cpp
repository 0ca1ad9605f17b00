#include "services/terminfo_entry.h"

#include <string_view>

namespace {

constexpr int LEGACY_MAGIC = 0432;       // numbers are 16-bit
constexpr int NUMBERS_32_MAGIC = 01036;  // numbers are 32-bit
constexpr std::size_t HEADER_SHORTS = 6;
constexpr std::size_t EXTENDED_HEADER_SHORTS = 5;
constexpr int ABSENT = -1;  // a number or string the entry does not have; -2 cancels one

// The places of the standard capabilities in their sections, as term(5) orders them.
constexpr std::size_t BCE_INDEX = 28;     // back_color_erase
constexpr std::size_t COLORS_INDEX = 13;  // max_colors

// Extended capabilities, found by name.
constexpr std::string_view DIRECT_COLOUR_NAME = "RGB";
constexpr std::string_view SET_RGB_FOREGROUND_NAME = "setrgbf";

struct Reader {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    bool ok = true;

    bool has(std::size_t count) const { return ok && count <= size && at <= size - count; }

    int short_at(std::size_t place) const {
        const int value = bytes[place] | (bytes[place + 1] << 8);
        return value >= 0x8000 ? value - 0x10000 : value;
    }
    long number_at(std::size_t place, std::size_t width) const {
        if (width == 2) return short_at(place);
        const std::uint32_t value = static_cast<std::uint32_t>(bytes[place]) |
                                    (static_cast<std::uint32_t>(bytes[place + 1]) << 8) |
                                    (static_cast<std::uint32_t>(bytes[place + 2]) << 16) |
                                    (static_cast<std::uint32_t>(bytes[place + 3]) << 24);
        return static_cast<std::int32_t>(value);
    }
    // Takes `count` bytes; where they start, or `size` when they are not there.
    std::size_t take(std::size_t count) {
        if (!has(count)) {
            ok = false;
            return size;
        }
        const std::size_t start = at;
        at += count;
        return start;
    }
    void align() {
        if (at % 2 != 0) take(1);
    }
};

// A counted section of the header: not negative.
bool count_ok(int count) {
    return count >= 0;
}

// The NUL-ended text at `offset` of a string table; empty when it runs off the table.
std::string_view text_in(const Reader& reader, std::size_t table, std::size_t table_size,
                         long offset) {
    if (offset < 0 || static_cast<std::size_t>(offset) >= table_size) return {};
    const char* start = reinterpret_cast<const char*>(reader.bytes + table) + offset;
    std::size_t length = 0;
    while (static_cast<std::size_t>(offset) + length < table_size && start[length] != '\0')
        ++length;
    return std::string_view(start, length);
}

// The extended section: RGB (a flag, a number or a string) or a setrgbf string say that
// the terminal takes 24-bit colour.
void read_extended(Reader& reader, std::size_t number_width, TerminalDescription& description) {
    reader.align();
    if (!reader.has(EXTENDED_HEADER_SHORTS * 2)) return;  // no extended section
    const std::size_t header = reader.take(EXTENDED_HEADER_SHORTS * 2);
    const int flags = reader.short_at(header);
    const int numbers = reader.short_at(header + 2);
    const int strings = reader.short_at(header + 4);
    const int table_size = reader.short_at(header + 8);
    if (!count_ok(flags) || !count_ok(numbers) || !count_ok(strings) || !count_ok(table_size))
        return;
    const std::size_t flag_values = reader.take(static_cast<std::size_t>(flags));
    reader.align();
    const std::size_t number_values = reader.take(static_cast<std::size_t>(numbers) * number_width);
    const std::size_t string_offsets = reader.take(static_cast<std::size_t>(strings) * 2);
    const auto names = static_cast<std::size_t>(flags + numbers + strings);
    const std::size_t name_offsets = reader.take(names * 2);
    const std::size_t table = reader.take(static_cast<std::size_t>(table_size));
    if (!reader.ok) return;
    const auto size = static_cast<std::size_t>(table_size);
    // The names follow the string values in the table.
    std::size_t names_start = 0;
    for (int i = 0; i < strings; ++i) {
        const long offset = reader.short_at(string_offsets + 2 * static_cast<std::size_t>(i));
        if (offset < 0) continue;
        const std::size_t end =
            static_cast<std::size_t>(offset) + text_in(reader, table, size, offset).size() + 1;
        if (end > names_start) names_start = end;
    }
    if (names_start > size) return;
    for (std::size_t i = 0; i < names; ++i) {
        const long name_offset = reader.short_at(name_offsets + 2 * i);
        const std::string_view name =
            text_in(reader, table + names_start, size - names_start, name_offset);
        const auto flag_count = static_cast<std::size_t>(flags);
        const auto number_count = static_cast<std::size_t>(numbers);
        bool present = false;
        if (i < flag_count) {
            present = reader.bytes[flag_values + i] == 1;
        } else if (i < flag_count + number_count) {
            present =
                reader.number_at(number_values + (i - flag_count) * number_width, number_width) > 0;
        } else {
            present = reader.short_at(string_offsets + 2 * (i - flag_count - number_count)) >= 0;
        }
        if (present && (name == DIRECT_COLOUR_NAME || name == SET_RGB_FOREGROUND_NAME))
            description.direct_colour = true;
    }
}

}  // namespace

TerminalDescription parse_terminfo_entry(const std::uint8_t* bytes, std::size_t size) {
    TerminalDescription description;
    Reader reader{bytes, size};
    if (!reader.has(HEADER_SHORTS * 2)) return description;
    const std::size_t header = reader.take(HEADER_SHORTS * 2);
    const int magic = reader.short_at(header);
    if (magic != LEGACY_MAGIC && magic != NUMBERS_32_MAGIC) return description;
    const std::size_t number_width = magic == LEGACY_MAGIC ? 2 : 4;
    const int names_size = reader.short_at(header + 2);
    const int flags = reader.short_at(header + 4);
    const int numbers = reader.short_at(header + 6);
    const int strings = reader.short_at(header + 8);
    const int table_size = reader.short_at(header + 10);
    if (!count_ok(names_size) || !count_ok(flags) || !count_ok(numbers) || !count_ok(strings) ||
        !count_ok(table_size))
        return description;
    reader.take(static_cast<std::size_t>(names_size));
    const std::size_t flag_values = reader.take(static_cast<std::size_t>(flags));
    reader.align();
    const std::size_t number_values = reader.take(static_cast<std::size_t>(numbers) * number_width);
    reader.take(static_cast<std::size_t>(strings) * 2);
    reader.take(static_cast<std::size_t>(table_size));
    if (!reader.ok) return description;
    description.described = true;
    description.background_colour_erase =
        static_cast<std::size_t>(flags) > BCE_INDEX && bytes[flag_values + BCE_INDEX] == 1;
    if (static_cast<std::size_t>(numbers) > COLORS_INDEX) {
        const long colours =
            reader.number_at(number_values + COLORS_INDEX * number_width, number_width);
        description.colours = colours >= 0 ? static_cast<int>(colours) : ABSENT;
    }
    read_extended(reader, number_width, description);
    return description;
}

bool is_terminfo_name(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    for (const char* character = name; *character != '\0'; ++character)
        if (*character == '/') return false;
    return true;
}
