// The facts the system's terminal database holds about a terminal: what the entry reader
// gives and the decisions of the terminal's abilities are made from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The entry's strings the program may send, as the entry spells them (parameters and
// padding not yet worked out).
enum class TerminalString : std::uint8_t {
    bell,               // bel
    carriage_return,    // cr
    clear_screen,       // clear: the screen blanked, the cursor at home
    cursor_address,     // cup: %p1 the row, %p2 the column, both from 0
    cursor_down,        // cud1
    cursor_invisible,   // civis
    cursor_left,        // cub1
    cursor_normal,      // cnorm
    enter_blink,        // blink
    enter_bold,         // bold
    exit_attributes,    // sgr0: every attribute and colour off
    insert_character,   // ich1
    scroll_forward,     // ind
    set_foreground,     // setaf: %p1 the colour
    set_background,     // setab
    insert_characters,  // ich: %p1 blanks inserted
    count,
};

inline constexpr std::size_t TERMINAL_STRING_COUNT =
    static_cast<std::size_t>(TerminalString::count);
// Room for the strings the program keeps of an entry. A string that does not fit is not
// kept: the program does without it, as for one the entry lacks.
inline constexpr std::size_t TERMINAL_STRINGS_ROOM = 1024;

struct TerminalStrings {
    std::array<char, TERMINAL_STRINGS_ROOM> room{};
    std::size_t used = 0;
    std::array<std::uint16_t, TERMINAL_STRING_COUNT> start{};
    std::array<std::uint16_t, TERMINAL_STRING_COUNT> length{};
    std::array<bool, TERMINAL_STRING_COUNT> present{};
};

struct TerminalDescription {
    bool described = false;                // TERM names an entry of the database
    bool background_colour_erase = false;  // bce: erasing fills with the current background
    int colours = -1;                      // colors; -1 when the entry gives none
    bool direct_colour = false;            // the RGB flag or a setrgbf string
    bool wraps_at_right_margin = false;    // am: a write in the last column wraps
    TerminalStrings strings{};
};

inline bool has_string(const TerminalDescription& description, TerminalString which) {
    return description.strings.present[static_cast<std::size_t>(which)];
}

// The string as the entry has it; empty when it has none.
inline std::string_view string_of(const TerminalDescription& description, TerminalString which) {
    const auto index = static_cast<std::size_t>(which);
    const TerminalStrings& strings = description.strings;
    if (!strings.present[index]) return {};
    return {strings.room.data() + strings.start[index], strings.length[index]};
}

// Keeps `text` as the entry's string `which`; false (and nothing kept) when there is no
// room left for it.
inline bool keep_string(TerminalDescription& description, TerminalString which,
                        std::string_view text) {
    TerminalStrings& strings = description.strings;
    if (text.size() > strings.room.size() - strings.used) return false;
    const auto index = static_cast<std::size_t>(which);
    for (std::size_t i = 0; i < text.size(); ++i) strings.room[strings.used + i] = text[i];
    strings.start[index] = static_cast<std::uint16_t>(strings.used);
    strings.length[index] = static_cast<std::uint16_t>(text.size());
    strings.present[index] = true;
    strings.used += text.size();
    return true;
}
