// The bytes of one frame for the terminal, in storage of a fixed size: nothing is
// allocated while the program runs, so showing the screen can never run out of memory.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Room for the largest frame the presentation can produce, its end sequences included;
// presentation.cpp derives that bound from the sequences it sends and checks it against
// this figure when it is compiled.
inline constexpr std::size_t FRAME_CAPACITY = 256 * 1024;

struct Frame {
    std::array<char, FRAME_CAPACITY> bytes;  // left uninitialised: only `size` bytes count
    std::size_t size = 0;
    bool overflowed = false;  // bytes were dropped: never, by the bound above
};

// Appends what fits; anything beyond the capacity is dropped and marked.
void frame_append(Frame& frame, std::string_view bytes);
void frame_append(Frame& frame, char byte);

inline void frame_clear(Frame& frame) {
    frame.size = 0;
    frame.overflowed = false;
}

inline std::string_view frame_bytes(const Frame& frame) {
    return {frame.bytes.data(), frame.size};
}
