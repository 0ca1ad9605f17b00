#include "services/frame.h"

#include <cstring>

namespace {

// Hands the bytes so far to the sender; keeps what did not go out.
void send_part(Frame& frame) {
    if (frame.sender == nullptr) {
        frame.cut = true;
        return;
    }
    const std::size_t sent = frame.sender->send(frame_bytes(frame));
    if (sent >= frame.size) {
        frame.size = 0;
        return;
    }
    std::memmove(frame.bytes.data(), frame.bytes.data() + sent, frame.size - sent);
    frame.size -= sent;
    frame.cut = true;
}

}  // namespace

void frame_append(Frame& frame, std::string_view sequence) {
    if (frame.cut || sequence.empty()) return;  // an empty view may hold no pointer
    if (sequence.size() > FRAME_CAPACITY - frame.size) {
        send_part(frame);
        if (frame.cut || sequence.size() > FRAME_CAPACITY) {
            frame.cut = true;
            return;
        }
    }
    std::memcpy(frame.bytes.data() + frame.size, sequence.data(), sequence.size());
    frame.size += sequence.size();
}

void frame_append(Frame& frame, char byte) {
    frame_append(frame, std::string_view(&byte, 1));
}
