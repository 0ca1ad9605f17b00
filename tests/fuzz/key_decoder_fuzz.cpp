// Feeds any byte stream to the key decoder twice: all at once, and in pieces (the first
// input byte chooses where it is cut) with idle polls between them, the pieces arriving
// well inside ESC_WAIT. Checks that both give the same keys, that every key text is
// well formed, that a poll holds at most the one byte after the key it returns, and that
// the decoder never holds more than it may.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "services/key_decoder.h"

namespace {

using Clock = MonotonicClock;

struct Bytes {
    const std::uint8_t* data;
    std::size_t available = 0;
    std::size_t next = 0;

    int read_byte() {
        if (next == available) return -1;
        return static_cast<int>(data[next++]);
    }
};

void check(bool condition) {
    if (!condition) std::abort();
}

// Every scan code a PC key without a character can give: the function, cursor and
// editing keys with their modifiers, Shift/Ctrl/Alt+Tab, the Alt keys, and Ctrl+2 (3).
constexpr auto LEGAL_SCAN_CODES = [] {
    std::array<bool, 256> legal{};
    const auto allow = [&legal](int first, int last) {
        for (int code = first; code <= last; ++code) legal[static_cast<std::size_t>(code)] = true;
    };
    for (int code : {1,   3,   14,  15,  28,  39,  40,  41,  43,  71,  72,  73,  75,
                     76,  77,  79,  80,  81,  82,  83,  141, 143, 145, 146, 147, 148,
                     151, 152, 153, 155, 157, 159, 160, 161, 162, 163, 165})
        allow(code, code);
    allow(16, 27);    // Alt+Q ... Alt+P, Alt+[ Alt+]
    allow(30, 38);    // Alt+A ... Alt+L
    allow(44, 53);    // Alt+Z ... Alt+M, Alt+, Alt+. Alt+/
    allow(59, 68);    // F1 ... F10
    allow(84, 113);   // Shift, Ctrl and Alt+F1 ... F10
    allow(115, 119);  // Ctrl+Left, Right, End, PgDn, Home
    allow(120, 131);  // Alt+1 ... Alt+0, Alt+-, Alt+=
    allow(132, 140);  // Ctrl+PgUp, F11 and F12 with their modifiers
    return legal;
}();

void check_key(const KeyText& key, const KeyDecoder& decoder) {
    check(key.length <= 2);
    if (key.length == 1) check(key.codes[0] != 0 && key.codes[0] != 253);
    if (key.length == 2) check(key.codes[0] == 0 && LEGAL_SCAN_CODES[key.codes[1]]);
    check(decoder.pending_length <= MAX_PENDING_BYTES);
    // Nothing is read past a key but the byte that showed where it ended.
    if (!decoder.waiting && key.length > 0) check(decoder.pending_length <= 1);
}

// The keys of `size` bytes arriving at the given cut points, 1 ms apart.
std::vector<KeyText> decode(const std::uint8_t* data, std::size_t size,
                            const std::vector<std::size_t>& cuts) {
    Bytes bytes{data};
    KeyDecoder decoder;
    Clock::time_point now{};
    std::vector<KeyText> keys;
    std::size_t piece = 0;
    for (;;) {
        bytes.available = piece < cuts.size() ? cuts[piece] : size;
        // Each poll that does not wait consumes at least one byte.
        for (std::size_t poll = 0; poll <= size + 1; ++poll) {
            const KeyText key = decode_key(decoder, bytes, now);
            check_key(key, decoder);
            if (decoder.waiting) break;
            keys.push_back(key);
            if (bytes.next == bytes.available && decoder.pending_length == 0) break;
            check(poll < size + 1);
        }
        now += std::chrono::milliseconds{1};
        if (bytes.available == size) break;
        ++piece;
    }
    if (decoder.waiting) {
        check(is_empty(decode_key(decoder, bytes, now)));  // the wait is not over
        now += ESC_WAIT;
        const KeyText key = decode_key(decoder, bytes, now);
        check_key(key, decoder);
        keys.push_back(key);
    }
    check(!decoder.waiting && decoder.pending_length == 0 &&
          decoder.skipping == SequencePhase::none);
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint32_t state = data[0] * 2654435761u + 1;
    ++data;
    --size;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < size;) {
        state = state * 1664525u + 1013904223u;
        at += 1 + (state >> 24) % 6;
        if (at < size) cuts.push_back(at);
    }
    const std::vector<KeyText> whole = decode(data, size, {});
    const std::vector<KeyText> pieces = decode(data, size, cuts);
    check(whole.size() == pieces.size());
    for (std::size_t i = 0; i < whole.size(); ++i) check(whole[i] == pieces[i]);
    return 0;
}
