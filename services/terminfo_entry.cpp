#include "services/terminfo_entry.h"

#include <string_view>

namespace {

constexpr int LEGACY_MAGIC = 0432;       // numbers are 16-bit
constexpr int NUMBERS_32_MAGIC = 01036;  // numbers are 32-bit
constexpr std::size_t HEADER_SHORTS = 6;
constexpr std::size_t EXTENDED_HEADER_SHORTS = 5;
constexpr int ABSENT = -1;       // a number or string the entry does not have; -2 cancels one
constexpr std::uint8_t SET = 1;  // a flag is set by exactly this byte
// ncurses refuses an entry whose offsets of a section, the extended string table, or the
// count of that table's items reach the most an entry of its format may be (4096 bytes
// for the legacy format, 32768 for the other): in the standard section the strings'
// offsets, in the extended one the strings' offsets and the names' together.
constexpr std::size_t LEGACY_LIMIT = 4096;
constexpr std::size_t NUMBERS_32_LIMIT = 32768;
// ncurses reads this much of the names at most, and reads what follows from there on:
// longer names shift every later section. Names cut short by the end of the file it
// takes as they are.
constexpr std::size_t NAMES_READ = 512;

// The places of the standard capabilities in their sections, as term(5) orders them.
constexpr std::size_t GENERIC_INDEX = 6;    // generic_type: ncurses will not set it up
constexpr std::size_t HARD_COPY_INDEX = 7;  // hard_copy: nor this
constexpr std::size_t BCE_INDEX = 28;       // back_color_erase
constexpr std::size_t COLORS_INDEX = 13;    // max_colors
constexpr std::size_t AUTO_RIGHT_MARGIN_INDEX = 1;

// The places of the strings the program keeps, in the order of TerminalString.
constexpr std::size_t STRING_INDEX[TERMINAL_STRING_COUNT] = {
    1,    // bell
    2,    // carriage_return
    5,    // clear_screen
    10,   // cursor_address
    11,   // cursor_down
    13,   // cursor_invisible
    14,   // cursor_left
    16,   // cursor_normal
    26,   // enter_blink_mode
    27,   // enter_bold_mode
    39,   // exit_attribute_mode
    52,   // insert_character
    129,  // scroll_forward
    359,  // set_a_foreground
    360,  // set_a_background
    108,  // parm_ich
};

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
    // Takes up to `count` bytes, as many as there are.
    void take_up_to(std::size_t count) {
        if (ok) at += count < size - at ? count : size - at;
    }
    // A pad byte keeps the sections of shorts at even places of a well-formed file. ncurses
    // decides it by the sizes that came before, not by where it stands, which matters when
    // the names were longer than it reads; at the end of the file it is not missed.
    void pad_after(std::size_t sizes) {
        if (sizes % 2 != 0) take_up_to(1);
    }
};

// A string table: the NUL-ended text at an offset, cut at the table's end.
struct Table {
    const char* start;
    std::size_t size;

    bool holds(long offset) const { return offset >= 0 && static_cast<std::size_t>(offset) < size; }
    std::string_view text_at(long offset) const {
        if (!holds(offset)) return {};
        const char* text = start + offset;
        std::size_t length = 0;
        while (static_cast<std::size_t>(offset) + length < size && text[length] != '\0') ++length;
        return std::string_view(text, length);
    }
    // A string value is there only when its NUL is in the table too. A name cut by the
    // table's end is taken as cut: ncurses reads on past its table there.
    bool holds_value(long offset) const {
        return holds(offset) && static_cast<std::size_t>(offset) + text_at(offset).size() < size;
    }
};

struct Extended {
    std::size_t flags = 0, numbers = 0, strings = 0;
    std::size_t flag_values = 0, number_values = 0, string_offsets = 0, name_offsets = 0;
    Table table{nullptr, 0};
    std::size_t names_start = 0;  // in the table, where the names follow the string values
};

// The extended section, when there is one: false when it is there but broken, which
// makes the whole entry no entry.
bool read_extended(Reader& reader, std::size_t standard_table_size, std::size_t limit,
                   std::size_t number_width, Extended& extended) {
    reader.pad_after(standard_table_size);
    if (!reader.has(EXTENDED_HEADER_SHORTS * 2)) return true;
    const std::size_t header = reader.take(EXTENDED_HEADER_SHORTS * 2);
    int fields[EXTENDED_HEADER_SHORTS];
    bool any = false;
    bool negative = false;
    for (std::size_t i = 0; i < EXTENDED_HEADER_SHORTS; ++i) {
        fields[i] = reader.short_at(header + 2 * i);
        any = any || fields[i] > 0;
        negative = negative || fields[i] < 0;
    }
    // A header that counts nothing holds nothing; one that counts something must count
    // it right.
    if (!any) return true;
    if (negative) return false;
    extended.flags = static_cast<std::size_t>(fields[0]);
    extended.numbers = static_cast<std::size_t>(fields[1]);
    extended.strings = static_cast<std::size_t>(fields[2]);
    const std::size_t names = extended.flags + extended.numbers + extended.strings;
    const auto items = static_cast<std::size_t>(fields[3]);
    const auto table_size = static_cast<std::size_t>(fields[4]);
    if (2 * (extended.strings + names) >= limit || items >= limit || table_size >= limit)
        return false;
    extended.flag_values = reader.take(extended.flags);
    reader.pad_after(extended.flags);
    extended.number_values = reader.take(extended.numbers * number_width);
    extended.string_offsets = reader.take(extended.strings * 2);
    extended.name_offsets = reader.take(names * 2);
    const std::size_t table = reader.take(table_size);
    if (!reader.ok) return false;
    extended.table = Table{reinterpret_cast<const char*>(reader.bytes + table), table_size};
    // ncurses places the names after the string values by the sum of those values'
    // lengths, not by where the last of them ends.
    for (std::size_t i = 0; i < extended.strings; ++i) {
        const long offset = reader.short_at(extended.string_offsets + 2 * i);
        if (extended.table.holds_value(offset))
            extended.names_start += extended.table.text_at(offset).size() + 1;
    }
    return true;
}

// Direct colour, as ncurses answers for the capability names: the first extended flag,
// number and string of each name decides for its kind. An RGB flag or a positive RGB
// number, an RGB or a setrgbf string.
bool has_direct_colour(const Reader& reader, std::size_t number_width, const Extended& extended) {
    const Table& table = extended.table;
    const auto name_of = [&](std::size_t index) -> std::string_view {
        const long offset = reader.short_at(extended.name_offsets + 2 * index);
        if (offset < 0 || extended.names_start >= table.size) return {};
        const Table names{table.start + extended.names_start, table.size - extended.names_start};
        return names.text_at(offset);
    };
    bool rgb_flag_seen = false, rgb_number_seen = false, rgb_string_seen = false;
    bool foreground_seen = false;
    bool direct = false;
    for (std::size_t i = 0; i < extended.flags; ++i) {
        if (rgb_flag_seen || name_of(i) != DIRECT_COLOUR_NAME) continue;
        rgb_flag_seen = true;
        direct = direct || reader.bytes[extended.flag_values + i] == SET;
    }
    for (std::size_t i = 0; i < extended.numbers; ++i) {
        if (rgb_number_seen || name_of(extended.flags + i) != DIRECT_COLOUR_NAME) continue;
        rgb_number_seen = true;
        direct =
            direct || reader.number_at(extended.number_values + i * number_width, number_width) > 0;
    }
    for (std::size_t i = 0; i < extended.strings; ++i) {
        const std::string_view name = name_of(extended.flags + extended.numbers + i);
        bool* seen = name == DIRECT_COLOUR_NAME        ? &rgb_string_seen
                     : name == SET_RGB_FOREGROUND_NAME ? &foreground_seen
                                                       : nullptr;
        if (seen == nullptr || *seen) continue;
        *seen = true;
        direct = direct || table.holds_value(reader.short_at(extended.string_offsets + 2 * i));
    }
    return direct;
}

}  // namespace

TerminfoEntry read_terminfo_entry(const std::uint8_t* bytes, std::size_t size) {
    TerminfoEntry entry;
    Reader reader{bytes, size < TERMINFO_ENTRY_MAX_BYTES ? size : TERMINFO_ENTRY_MAX_BYTES};
    if (!reader.has(HEADER_SHORTS * 2)) return entry;
    const std::size_t header = reader.take(HEADER_SHORTS * 2);
    const int magic = reader.short_at(header);
    if (magic != LEGACY_MAGIC && magic != NUMBERS_32_MAGIC) return entry;
    const bool legacy = magic == LEGACY_MAGIC;
    const std::size_t number_width = legacy ? 2 : 4;
    const std::size_t limit = legacy ? LEGACY_LIMIT : NUMBERS_32_LIMIT;
    int counts[HEADER_SHORTS - 1];
    for (std::size_t i = 0; i < HEADER_SHORTS - 1; ++i) {
        counts[i] = reader.short_at(header + 2 * (i + 1));
        if (counts[i] < 0) return entry;
    }
    const auto names_size = static_cast<std::size_t>(counts[0]);
    const auto flags = static_cast<std::size_t>(counts[1]);
    const auto numbers = static_cast<std::size_t>(counts[2]);
    const auto strings = static_cast<std::size_t>(counts[3]);
    const auto table_size = static_cast<std::size_t>(counts[4]);
    if (2 * strings >= limit) return entry;
    reader.take_up_to(names_size < NAMES_READ ? names_size : NAMES_READ);
    const std::size_t flag_values = reader.take(flags);
    reader.pad_after(names_size + flags);
    const std::size_t number_values = reader.take(numbers * number_width);
    const std::size_t string_offsets = reader.take(strings * 2);
    // Without strings there is no table to read, though the header may give it a size.
    const std::size_t table = strings > 0 ? reader.take(table_size) : size;
    if (!reader.ok) return entry;
    Extended extended;
    if (!read_extended(reader, table_size, limit, number_width, extended)) return entry;

    const auto flag_set = [&](std::size_t index) {
        return index < flags && bytes[flag_values + index] == SET;
    };
    if (flag_set(GENERIC_INDEX) || flag_set(HARD_COPY_INDEX)) {
        entry.form = EntryForm::refused;
        return entry;
    }
    entry.form = EntryForm::usable;
    TerminalDescription& description = entry.description;
    description.described = true;
    description.background_colour_erase = flag_set(BCE_INDEX);
    if (numbers > COLORS_INDEX) {
        const long colours =
            reader.number_at(number_values + COLORS_INDEX * number_width, number_width);
        description.colours = colours >= 0 ? static_cast<int>(colours) : ABSENT;
    }
    description.direct_colour = has_direct_colour(reader, number_width, extended);
    description.wraps_at_right_margin = flag_set(AUTO_RIGHT_MARGIN_INDEX);
    // A string is there when its offset lies in the table and its NUL does too; -1 (absent)
    // and -2 (cancelled) lie in no table.
    const Table strings_table{reinterpret_cast<const char*>(bytes + table),
                              strings > 0 ? table_size : 0};
    for (std::size_t i = 0; i < TERMINAL_STRING_COUNT; ++i) {
        if (STRING_INDEX[i] >= strings) continue;
        const long offset = static_cast<std::uint16_t>(
            reader.short_at(string_offsets + 2 * STRING_INDEX[i]) & 0xFFFF);
        if (!strings_table.holds_value(offset)) continue;
        keep_string(description, static_cast<TerminalString>(i), strings_table.text_at(offset));
    }
    return entry;
}

TerminalDescription parse_terminfo_entry(const std::uint8_t* bytes, std::size_t size) {
    return read_terminfo_entry(bytes, size).description;
}

bool is_terminfo_name(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    for (const char* character = name; *character != '\0'; ++character)
        if (*character == '/' || *character == ':') return false;
    return true;
}
