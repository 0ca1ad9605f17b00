// Turns the bytes a terminal sends for its keys into PC key texts, one key per call,
// taking no byte past the key being decoded. Plain data and functions: the terminal
// console supplies the bytes and the clock.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "services/key_text.h"
#include "services/monotonic_clock.h"

// How long an incomplete prefix (a lone ESC, ESC [, a UTF-8 lead byte) may wait for the
// rest before it counts as a key of its own.
inline constexpr std::chrono::milliseconds ESC_WAIT{30};

// Longest sequence kept; anything longer is consumed whole as an unknown key.
inline constexpr std::size_t MAX_PENDING_BYTES = 32;

// Where the grammar of an escape sequence stands after its last byte: what may follow.
enum class SequencePhase : std::uint8_t {
    none,               // no sequence, or one whose grammar is not tracked byte by byte
    csi_parameters,     // CSI, then parameter bytes 30h-3Fh so far
    csi_intermediates,  // CSI parameters, then intermediate bytes 20h-2Fh so far
    ss3_parameters,     // SS3, then digits and ';' so far
};

struct KeyDecoder {
    std::uint8_t pending[MAX_PENDING_BYTES] = {};  // bytes read but not yet a key
    std::size_t pending_length = 0;
    bool waiting = false;  // the pending bytes are a prefix and the wait has begun
    MonotonicClock::time_point waiting_since{};
    // A sequence longer than `pending` is being read to its end and thrown away; this is
    // where its grammar stands (none: no such sequence).
    SequencePhase skipping = SequencePhase::none;
};

// Where the bytes come from: `read_byte()` gives the next byte waiting on the terminal
// without waiting (0 to 255), or -1 when none is waiting now. The decoder calls it only
// while it needs another byte.
template <typename Source>
concept ByteSource = requires(Source& source) {
    { source.read_byte() } -> std::same_as<int>;
};

// One step of a poll: `done` with the poll's result (a key, or the empty text), or not
// done yet and another byte wanted.
struct DecodeStep {
    bool done = false;
    KeyText key;
};

// What the bytes held already give, before another is read.
DecodeStep decode_held_bytes(KeyDecoder& decoder);

// The next byte read (-1: none is waiting now).
DecodeStep decode_next_byte(KeyDecoder& decoder, int byte, MonotonicClock::time_point now);

// One poll: at most one key text, the empty text when no whole key is waiting or the
// key is one that gives no result. Never waits.
template <ByteSource Source>
KeyText decode_key(KeyDecoder& decoder, Source& source, MonotonicClock::time_point now) {
    for (;;) {
        const DecodeStep held = decode_held_bytes(decoder);
        if (held.done) return held.key;
        const DecodeStep next = decode_next_byte(decoder, source.read_byte(), now);
        if (next.done) return next.key;
    }
}

// Forgets every byte held, for emptying the type-ahead.
void discard_pending_keys(KeyDecoder& decoder);

// Nothing is held: no byte of a key, no wait begun, no long sequence being read.
bool decoder_is_idle(const KeyDecoder& decoder);

// Whether bytes read are held that no wait stands for: the next poll decodes them
// without reading the terminal (the byte after a prefix that broke).
bool decoder_holds_a_byte(const KeyDecoder& decoder);

// Whether a held prefix is waiting for the rest of its key, and the time from which a
// poll lets it count as a key of its own.
bool decoder_is_waiting(const KeyDecoder& decoder);
MonotonicClock::time_point decoder_release_time(const KeyDecoder& decoder);
