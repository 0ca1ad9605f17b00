#include "services/console/display.h"

#include "services/console/blanking.h"
#include "services/frame.h"

namespace {

struct DisplayState {
    const ScreenModel* model = nullptr;
    int fd = -1;
    PresentationOptions options;
    TerminalScreen shown;
    Frame frame;
    std::size_t frame_written = 0;  // how much of `frame` the terminal has taken
    // While a frame is built: how the parts of one too large for the frame's storage are
    // written, and how the last of them went.
    const WritePolicy* part_policy = nullptr;
    WriteResult part_result;
    bool report_written = false;
    bool ended = false;
};

DisplayState display;

// Writes what is left of the frame. Done only when all of it went out.
WriteResult write_rest_of_frame(const WritePolicy& policy) {
    const std::string_view all = frame_bytes(display.frame);
    const std::string_view rest(all.data() + display.frame_written,
                                all.size() - display.frame_written);
    WriteResult result = write_bytes(display.fd, rest, policy);
    display.frame_written += result.written;
    if (display.frame_written == display.frame.size) {
        frame_clear(display.frame);
        display.frame_written = 0;
    }
    return result;
}

WriteResult send(const WritePolicy& policy) {
    if (display.frame.size == 0) return WriteResult{};
    return write_rest_of_frame(policy);
}

// A part of a large frame, written while the frame is built; what it could not write
// stays in the frame as the rest of a cut frame.
std::size_t send_part(void*, std::string_view bytes) {
    display.part_result = write_bytes(display.fd, bytes, *display.part_policy);
    return display.part_result.written;
}

// Around the building of a frame: a large one sends parts of itself on the way, with
// `policy`; what is left goes out at the end, unless a part was cut short.
void start_frame(const WritePolicy& policy) {
    display.part_policy = &policy;
    display.part_result = WriteResult{};
}

WriteResult finish_frame(const WritePolicy& policy) {
    display.part_policy = nullptr;
    if (display.frame.cut) return display.part_result;
    return send(policy);
}

}  // namespace

void display_start(const ScreenModel& model, int fd, const PresentationOptions& options,
                   const TerminalSize& size) {
    // Field by field: the frame's storage is large, and is touched only as it is used.
    display.model = &model;
    display.fd = fd;
    display.options = options;
    display.shown.columns = size.columns;
    display.shown.lines = size.lines;
    frame_clear(display.frame);
    display.frame.send = send_part;
    display.frame_written = 0;
    display.report_written = false;
    display.ended = false;
    blanking_start(fd);
}

bool display_is_on() {
    return display.model != nullptr;
}

WriteResult display_present(const WritePolicy& policy) {
    if (display.model == nullptr || display.report_written || display.ended) return WriteResult{};
    if (display.frame.size != 0) {
        const WriteResult rest = write_rest_of_frame(policy);
        if (rest.end != WriteEnd::done) return rest;
    }
    start_frame(policy);
    blanking_before_frame(display.frame);
    present_frame(*display.model, display.shown, display.options, display.frame);
    return finish_frame(policy);
}

void display_repaint_all(const TerminalSize& size) {
    display.shown.columns = size.columns;
    display.shown.lines = size.lines;
    display.shown.known = false;
    display.ended = false;
}

WriteResult display_end(const WritePolicy& policy) {
    if (display.model == nullptr) return WriteResult{};
    if (display.frame.size != 0) {
        const WriteResult rest = write_rest_of_frame(policy);
        if (rest.end != WriteEnd::done) return rest;
    }
    if (display.ended) return send(policy);
    display.ended = true;
    start_frame(policy);
    if (display.report_written) {
        present_end_after_report(*display.model, display.shown, display.options, display.frame);
    } else {
        present_frame(*display.model, display.shown, display.options, display.frame);
        present_end(*display.model, display.shown, display.options, display.frame);
    }
    blanking_at_end(display.frame);
    return finish_frame(policy);
}

WriteResult display_report(std::string_view text, const WritePolicy& policy) {
    if (display.model == nullptr || display.ended) return WriteResult{};
    if (!display.report_written) {
        const WriteResult presented = display_present(policy);
        if (presented.end != WriteEnd::done) return presented;
        display.report_written = true;
        start_frame(policy);
        present_cursor_at_visible(*display.model, display.shown, display.options, display.frame);
        const WriteResult moved = finish_frame(policy);
        if (moved.end != WriteEnd::done) return moved;
    }
    // One character at a time, as the report has always gone out.
    WriteResult result;
    for (const char& character : text) {
        const WriteResult one = write_bytes(display.fd, std::string_view(&character, 1), policy);
        result.written += one.written;
        if (one.end != WriteEnd::done) {
            result.end = one.end;
            result.error_number = one.error_number;
            return result;
        }
    }
    return result;
}

bool display_has_hidden_cursor() {
    return display.shown.cursor_hidden && !display.ended;
}
