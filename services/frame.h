// The bytes of one frame for the terminal, in storage of a fixed size: nothing is
// allocated while the program runs, so showing the screen can never run out of memory.
// A placement's frame is a hundred-odd bytes and goes out in one write. A frame larger
// than the storage (the repaint of a big terminal) goes out in parts: when a sequence does
// not fit, the bytes so far are handed to its sender first, so a part always ends between
// two sequences, never inside one.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

inline constexpr std::size_t FRAME_CAPACITY = 16 * 1024;

// Where the parts of a frame that outgrew its storage go while it is built.
struct FrameSender {
    // Takes the bytes so far and says how many went out.
    virtual std::size_t send(std::string_view bytes) = 0;

   protected:
    ~FrameSender() = default;
};

struct Frame {
    std::array<char, FRAME_CAPACITY> bytes;  // left uninitialised: only `size` bytes count
    std::size_t size = 0;
    // None: the frame keeps what fits.
    FrameSender* sender = nullptr;
    // A part did not go out whole, or a sequence did not fit: the frame holds the part's
    // unsent rest, and takes nothing more until it is cleared.
    bool cut = false;
};

// Appends one sequence or glyph whole, or not at all.
void frame_append(Frame& frame, std::string_view sequence);
void frame_append(Frame& frame, char byte);

inline void frame_clear(Frame& frame) {
    frame.size = 0;
    frame.cut = false;
}

inline std::string_view frame_bytes(const Frame& frame) {
    return {frame.bytes.data(), frame.size};
}
