// The result of one keyboard poll: empty when no key is waiting, one code for a key
// that has a character, or two codes (0, then the PC scan code) for a key that has none.
#pragma once

#include <cstdint>

struct KeyText {
    std::uint8_t length = 0;
    std::uint8_t codes[2] = {0, 0};

    friend bool operator==(const KeyText& a, const KeyText& b) {
        if (a.length != b.length) return false;
        for (int i = 0; i < a.length; ++i)
            if (a.codes[i] != b.codes[i]) return false;
        return true;
    }
};

inline constexpr KeyText NO_KEY{};

inline constexpr KeyText character_key(std::uint8_t code) {
    return KeyText{1, {code, 0}};
}

inline constexpr KeyText scan_code_key(std::uint8_t scan_code) {
    return KeyText{2, {0, scan_code}};
}

inline constexpr bool is_empty(const KeyText& key) {
    return key.length == 0;
}
