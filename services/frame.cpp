#include "services/frame.h"

#include <cstring>

void frame_append(Frame& frame, std::string_view bytes) {
    if (bytes.empty()) return;  // an empty view may hold no pointer for memcpy
    const std::size_t room = FRAME_CAPACITY - frame.size;
    if (bytes.size() > room) {
        frame.overflowed = true;
        bytes = std::string_view(bytes.data(), room);  // substr could throw
    }
    std::memcpy(frame.bytes.data() + frame.size, bytes.data(), bytes.size());
    frame.size += bytes.size();
}

void frame_append(Frame& frame, char byte) {
    if (frame.size == FRAME_CAPACITY) {
        frame.overflowed = true;
        return;
    }
    frame.bytes[frame.size++] = byte;
}
