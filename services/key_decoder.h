// Turns the bytes a terminal sends for its keys into PC key texts, one key per call,
// taking no byte past the key being decoded. Plain data and functions: the terminal
// console supplies the bytes and the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "services/key_text.h"

// How long an incomplete prefix (a lone ESC, ESC [, a UTF-8 lead byte) may wait for the
// rest before it counts as a key of its own.
inline constexpr std::chrono::milliseconds ESC_WAIT{30};

// Longest sequence kept; anything longer is consumed whole as an unknown key.
inline constexpr std::size_t MAX_PENDING_BYTES = 32;

struct KeyDecoder {
    std::uint8_t pending[MAX_PENDING_BYTES] = {};  // bytes read but not yet a key
    std::size_t pending_length = 0;
    bool waiting = false;  // the pending bytes are a prefix and the wait has begun
    std::chrono::steady_clock::time_point waiting_since{};
    // ... whatever else the decoder needs (an unknown sequence being skipped, etc.)
};

// Returns the next byte waiting on the terminal without waiting (0 to 255), or -1 when
// none is waiting now. The decoder calls it only while it needs another byte.
struct ByteSource {
    void* context;
    int (*read_byte)(void* context);
};

// One poll: at most one key text, the empty text when no whole key is waiting or the
// key is one that gives no result. Never waits.
KeyText decode_key(KeyDecoder& decoder, ByteSource source,
                   std::chrono::steady_clock::time_point now);

// Forgets every byte held, for emptying the type-ahead.
void discard_pending_keys(KeyDecoder& decoder);
