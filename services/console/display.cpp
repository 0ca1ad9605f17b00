#include "services/console/display.h"

#include "services/console/blanking.h"

namespace {

// The ends after a report: the report moved the cursor, so it stays where the report
// left it, and only the colours and the cursor's visibility come back.
constexpr std::string_view RESET_COLOURS = "\x1b[0m";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

WriteResult write_to_screen(const Display& display, std::string_view bytes,
                            const WritePolicy& policy) {
    return write_bytes(*display.sender.streams, display.sender.fd, bytes, policy);
}

// Writes what is left of the frame. Done only when all of it went out.
WriteResult write_rest_of_frame(Display& display, const WritePolicy& policy) {
    const std::string_view all = frame_bytes(display.frame);
    const std::string_view rest(all.data() + display.frame_written,
                                all.size() - display.frame_written);
    WriteResult result = write_to_screen(display, rest, policy);
    display.frame_written += result.written;
    if (display.frame_written == display.frame.size) {
        frame_clear(display.frame);
        display.frame_written = 0;
    }
    return result;
}

WriteResult send(Display& display, const WritePolicy& policy) {
    if (display.frame.size == 0) return WriteResult{};
    return write_rest_of_frame(display, policy);
}

// Around the building of a frame: a large one sends parts of itself on the way, with
// `policy`; what is left goes out at the end, unless a part was cut short.
void start_frame(Display& display, const WritePolicy& policy) {
    display.sender.policy = policy;
    display.sender.last = WriteResult{};
}

WriteResult finish_frame(Display& display, const WritePolicy& policy) {
    if (display.frame.cut) return display.sender.last;
    return send(display, policy);
}

}  // namespace

std::size_t DisplaySender::send(std::string_view bytes) {
    last = write_bytes(*streams, fd, bytes, policy);
    return last.written;
}

void display_start(Display& display, const ScreenModel& model, const Streams& streams,
                   const PresentationOptions& options, const TerminalSize& size) {
    // Field by field: the frame's storage is large, and is touched only as it is used.
    display.model = &model;
    display.options = options;
    display.shown.columns = size.columns;
    display.shown.lines = size.lines;
    frame_clear(display.frame);
    display.sender.streams = &streams;
    display.sender.fd = streams.screen_fd;
    display.frame.sender = &display.sender;
    display.frame_written = 0;
    display.report_written = false;
    display.ended = false;
    blanking_start(streams.screen_fd);
}

WriteResult display_present(Display& display, const WritePolicy& policy) {
    if (display.model == nullptr || display.report_written || display.ended) return WriteResult{};
    if (display.frame.size != 0) {
        const WriteResult rest = write_rest_of_frame(display, policy);
        if (rest.outcome != IoOutcome::done) return rest;
    }
    start_frame(display, policy);
    present_frame(*display.model, display.shown, display.options, display.frame);
    blanking_after_frame(display.frame);
    return finish_frame(display, policy);
}

void display_repaint_all(Display& display, const TerminalSize& size) {
    display.shown.columns = size.columns;
    display.shown.lines = size.lines;
    display.shown.known = false;
    display.ended = false;
}

WriteResult display_end(Display& display, const WritePolicy& policy) {
    if (display.model == nullptr) return WriteResult{};
    if (display.frame.size != 0) {
        const WriteResult rest = write_rest_of_frame(display, policy);
        if (rest.outcome != IoOutcome::done) return rest;
    }
    if (display.ended) return send(display, policy);
    display.ended = true;
    start_frame(display, policy);
    switch (screen_end_for(display.report_written)) {
        case ScreenEnd::colours_and_cursor:
            frame_append(display.frame, RESET_COLOURS);
            frame_append(display.frame, SHOW_CURSOR);
            break;
        case ScreenEnd::last_frame:
            present_frame(*display.model, display.shown, display.options, display.frame);
            present_end(*display.model, display.shown, display.frame);
            break;
    }
    return finish_frame(display, policy);
}

WriteResult display_report(Display& display, std::string_view text, const WritePolicy& policy) {
    if (display.model == nullptr || display.ended) return WriteResult{};
    if (!display.report_written) {
        const WriteResult presented = display_present(display, policy);
        if (presented.outcome != IoOutcome::done) return presented;
        display.report_written = true;
        start_frame(display, policy);
        present_cursor_at_visible(*display.model, display.shown, display.frame);
        const WriteResult moved = finish_frame(display, policy);
        if (moved.outcome != IoOutcome::done) return moved;
    }
    // One character at a time, as the report has always gone out.
    WriteResult result;
    for (const char& character : text) {
        const WriteResult one = write_to_screen(display, std::string_view(&character, 1), policy);
        result.written += one.written;
        if (one.outcome != IoOutcome::done) {
            result.outcome = one.outcome;
            result.error_number = one.error_number;
            return result;
        }
    }
    return result;
}
