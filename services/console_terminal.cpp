// The console on a Unix terminal: the modes decided at start, the model presented one
// frame at a time at the display's pace, keys read one byte at a time, and every way
// out putting the terminal back as it was.
//
// Contents
//   state:         one file-static struct
//   writing:       frames to the terminal, and the best-effort writes of the ends
//   ends:          the one undo for everything start changed; ends by status, by signal
//   signals:       stop, resume, resize, acted on from the loop
//   waiting:       ppoll on the signal pipe, the keyboard and the screen
//   presenting:    a frame when the pace says one is due
//   keyboard:      the byte source of the key decoder
//   shared:        what the redirected streams call
//   console.h:     the seam the text screen calls
//
// The pace (services/pace.h) decides when a poll runs and whether it must look at the
// keyboard; a poll that stands for a time when nothing had arrived makes no system call.
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "services/console.h"
#include "services/console_modes.h"
#include "services/console_redirected.h"
#include "services/console_signals.h"
#include "services/console_terminal.h"
#include "services/key_decoder.h"
#include "services/pace.h"
#include "services/presentation.h"
#include "services/text_screen.h"

namespace {

using namespace std::chrono_literals;

// The ends after a report: the report moved the cursor, so it stays where the report
// left it, and only the colours and the cursor's visibility come back.
constexpr std::string_view RESET_COLOURS = "\x1b[0m";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

constexpr const char* UTF8_CODESET = "UTF-8";
constexpr std::chrono::milliseconds REPORT_PAUSE{500};
// A write that cannot go out at an end is given up after this long: a terminal that is
// not reading must not hold the process.
constexpr std::chrono::milliseconds END_WRITE_PATIENCE{200};
constexpr int HANGUP_EXIT_STATUS = 128 + SIGHUP;
constexpr std::chrono::milliseconds FAILED_WAIT_PAUSE{10};

// ---------------------------------------------------------------------------------------
// State

struct TerminalState {
    ConsoleModes modes;
    bool paced = false;  // either standard stream is a terminal: someone is watching
    PresentationOptions options;
    TerminalScreen shown;
    Frame frame;
    Frame end_frame;  // the restore's own: an end may come while `frame` is going out
    bool presenting = false;      // a frame is on its way out
    bool report_written = false;  // the fatal stop writes on the terminal: no more frames
    bool ending = false;
    PaceSchedule pace;
    KeyDecoder decoder;
    bool input_known_ready = false;  // the last wait saw a key arrive: read without a look
    bool may_read = false;           // the poll under way may look at the keyboard
    PaceClock::time_point poll_time{};
    std::uint32_t clears_at_last_poll = 0;  // the model's clear count the last poll saw
    bool key_bytes_read = false;  // a byte was taken since the fatal stop's wait began
};

TerminalState terminal;

[[noreturn]] void end_as_hangup(const ScreenModel& model);
void present_model(const ScreenModel& model);

// ---------------------------------------------------------------------------------------
// Writing

bool wait_writable(int fd, std::chrono::milliseconds patience) {
    pollfd output{fd, POLLOUT, 0};
    return poll(&output, 1, static_cast<int>(patience.count())) > 0 &&
           (output.revents & POLLOUT) != 0;
}

// For the ends: what goes out goes out; errors are let be, since the end goes on anyway.
void write_best_effort(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (done > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(done));
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                   wait_writable(STDOUT_FILENO, END_WRITE_PATIENCE)) {
            continue;
        } else {
            return;
        }
    }
}

// One frame or report to standard output, retried on partial writes and EINTR. Only an
// end signal is acted on while a frame is half out; stops and resizes wait for the loop.
void write_to_terminal(const ScreenModel& model, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (done > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(done));
            continue;
        }
        const int error_number = done < 0 ? errno : EIO;
        if (error_number == EINTR) {
            if (pending_end_signal() != 0) console_act_on_signals();
            continue;
        }
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
            console_wait_for(STDOUT_FILENO, POLLOUT);
            continue;
        }
        if (error_number == EPIPE) console_end(model, 0);
        if (error_number == EIO && terminal.modes.screen_output) end_as_hangup(model);
        end_with_system_error("write error on standard output", error_number);
    }
}

// ---------------------------------------------------------------------------------------
// Ends

// The one undo for every change start made, safe to run again: the last frame, the
// colours reset and the cursor shown at the model's cursor, then the saved modes.
void restore_terminal(const ScreenModel& model) {
    if (terminal.modes.screen_output && terminal.shown.cursor_hidden) {
        Frame& out = terminal.end_frame;
        frame_clear(out);
        if (terminal.report_written) {
            frame_append(out, RESET_COLOURS);
            frame_append(out, SHOW_CURSOR);
        } else {
            present_frame(model, terminal.shown, terminal.options, out);
            present_end(model, terminal.shown, out);
        }
        terminal.shown.cursor_hidden = false;
        write_best_effort(frame_bytes(out));
    }
    leave_raw_mode();
}

[[noreturn]] void end_by_signal(const ScreenModel& model, int signal_number) {
    terminal.ending = true;
    redirected_flush_at_end();
    restore_terminal(model);
    take_default_action(signal_number);
    _exit(128 + signal_number);
}

// The terminal has gone: what can be put back is, and the process ends as a hangup
// would end it.
[[noreturn]] void end_as_hangup(const ScreenModel& model) {
    terminal.ending = true;
    redirected_flush_at_end();
    restore_terminal(model);
    take_default_action(SIGHUP);
    _exit(HANGUP_EXIT_STATUS);
}

// ---------------------------------------------------------------------------------------
// Signals

void take_terminal_size() {
    TerminalSize size;
    if (!read_terminal_size(STDOUT_FILENO, size)) return;
    terminal.shown.columns = size.columns;
    terminal.shown.lines = size.lines;
}

// Continued after a stop: raw again, the whole model again (someone may have written
// over it), and the pace taken up from now.
void resume(const ScreenModel& model) {
    if (terminal.modes.keyboard_input) enter_raw_mode(STDIN_FILENO);
    if (terminal.modes.screen_output) {
        take_terminal_size();
        terminal.shown.known = false;
    }
    pace_resume(terminal.pace, PaceClock::now());
    if (terminal.report_written) return;
    present_model(model);
}

void stop(const ScreenModel& model) {
    restore_terminal(model);
    take_default_action(SIGTSTP);
    forget_signal(SIGCONT);
    resume(model);
}

void resize(const ScreenModel& model) {
    if (!terminal.modes.screen_output) return;
    take_terminal_size();
    terminal.shown.known = false;
    terminal.pace.frame_due = true;
    present_model(model);
}

void act_on_signals(const ScreenModel& model) {
    if (!signals_are_pending() || terminal.ending) return;
    const PendingSignals pending = take_pending_signals();
    if (pending.end_signal != 0) end_by_signal(model, pending.end_signal);
    // A stop already followed by its continue needs only the resume.
    if (pending.stop && !pending.resumed) {
        stop(model);
    } else if (pending.resumed) {
        resume(model);
    }
    if (pending.resized) resize(model);
}

// ---------------------------------------------------------------------------------------
// Waiting

timespec timespec_for(PaceClock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

bool has_hung_up(const pollfd& watched) {
    return (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Waits until `fd` is ready for `events` or `until` has come (forever without it),
// acting on signals as they come; true when the descriptor is ready. A terminal that
// goes away while waiting ends the process. fd -1 waits for the time alone.
bool wait_until(const ScreenModel& model, std::optional<PaceClock::time_point> until, int fd,
                short events) {
    enum { SIGNAL_PIPE, WAITED, KEYBOARD, SCREEN, WATCHED };
    for (;;) {
        pollfd watched[WATCHED] = {
            {signal_pipe(), POLLIN, 0},
            {fd, events, 0},
            // Watched with no events: the terminals report only that they went away.
            {terminal.modes.keyboard_input ? STDIN_FILENO : -1, 0, 0},
            {terminal.modes.screen_output ? STDOUT_FILENO : -1, 0, 0},
        };
        timespec timeout{};
        const timespec* timeout_pointer = nullptr;
        if (until) {
            const PaceClock::time_point now = PaceClock::now();
            if (now >= *until) return false;
            timeout = timespec_for(*until - now);
            timeout_pointer = &timeout;
        }
        const int ready = ppoll(watched, WATCHED, timeout_pointer, nullptr);
        if (ready < 0 && errno == EINTR) {
            act_on_signals(model);
            continue;
        }
        if (ready < 0) {
            // No way to watch: sleep instead, so that the caller's retry is no spin.
            const timespec pause = until ? timeout : timespec_for(FAILED_WAIT_PAUSE);
            nanosleep(&pause, nullptr);
            return !until;
        }
        if (ready == 0) continue;  // the loop's clock decides when the time has come
        if (watched[SIGNAL_PIPE].revents != 0) act_on_signals(model);
        if (has_hung_up(watched[KEYBOARD]) || has_hung_up(watched[SCREEN])) end_as_hangup(model);
        if (watched[WAITED].revents != 0) {
            const bool terminal_fd = (fd == STDIN_FILENO && terminal.modes.keyboard_input) ||
                                     (fd == STDOUT_FILENO && terminal.modes.screen_output);
            if (terminal_fd && has_hung_up(watched[WAITED])) end_as_hangup(model);
            return true;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Presenting

void present_model(const ScreenModel& model) {
    if (!terminal.modes.screen_output || terminal.report_written || terminal.presenting) return;
    terminal.presenting = true;
    frame_clear(terminal.frame);
    present_frame(model, terminal.shown, terminal.options, terminal.frame);
    write_to_terminal(model, frame_bytes(terminal.frame));
    terminal.presenting = false;
}

// Waits for the next poll's time, presents a frame when one is due, and notes whether
// the poll may look at the keyboard. The frame goes out as the process goes to sleep, so
// it holds everything the polls so far have drawn; a clear that no poll has drawn over
// yet is never shown on its own (the banner follows it at once), its frame waits for the
// next poll.
void keep_pace(const ScreenModel& model, bool watch_keyboard) {
    PaceClock::time_point now = PaceClock::now();
    PaceWait wait = pace_before_poll(terminal.pace, now);
    const bool drawn_over = model.clear_count == terminal.clears_at_last_poll;
    terminal.clears_at_last_poll = model.clear_count;
    if (wait.wait) {
        if (drawn_over) present_model(model);
        // A lone Esc (or a lead byte) is released when its wait is over, not a burst later.
        if (terminal.decoder.waiting && terminal.decoder.waiting_since + ESC_WAIT < wait.until)
            wait.until = std::max(now, terminal.decoder.waiting_since + ESC_WAIT);
        const bool watch = watch_keyboard && wait.watch_input;
        terminal.input_known_ready = false;
        const bool arrived = wait_until(model, wait.until, watch ? STDIN_FILENO : -1, POLLIN);
        now = PaceClock::now();
        pace_after_wait(terminal.pace, wait, now, arrived);
        terminal.input_known_ready = arrived;
        if (drawn_over) pace_frame_presented(terminal.pace, now);
    } else if (drawn_over && pace_frame_is_due(terminal.pace, now)) {
        present_model(model);
        pace_frame_presented(terminal.pace, now);
    }
    terminal.poll_time = now;
}

// ---------------------------------------------------------------------------------------
// Keyboard

bool keyboard_ready_now(const ScreenModel& model) {
    pollfd keyboard{STDIN_FILENO, POLLIN, 0};
    if (poll(&keyboard, 1, 0) <= 0) return false;
    if ((keyboard.revents & POLLIN) == 0 && has_hung_up(keyboard)) end_as_hangup(model);
    return true;
}

// The decoder's byte source: one byte of the keyboard, never more, and no system call
// when the pace knows that nothing can be there.
int read_key_byte(void*) {
    const ScreenModel& model = current_screen();
    if (!terminal.may_read) return -1;
    if (!terminal.input_known_ready && !keyboard_ready_now(model)) {
        pace_saw_no_input(terminal.pace, terminal.poll_time);
        terminal.may_read = false;
        return -1;
    }
    terminal.input_known_ready = false;
    unsigned char byte;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
        terminal.key_bytes_read = true;
        return byte;
    }
    // Ready, yet nothing to read: the terminal is gone.
    if (got == 0 || errno == EIO) end_as_hangup(model);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    end_with_system_error("read error on the keyboard", errno);
}

KeyText next_key(PaceClock::time_point now) {
    return decode_key(terminal.decoder, ByteSource{nullptr, read_key_byte}, now);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared

void console_act_on_signals() { act_on_signals(current_screen()); }

void console_wait_for(int fd, short events) {
    const ScreenModel& model = current_screen();
    // A quiet pipe may keep the program waiting for long: the screen shows what the model
    // holds now, even a clear the banner has not been drawn over yet.
    if (events & POLLIN) present_model(model);
    wait_until(model, std::nullopt, fd, events);
}

void end_with_system_error(const char* what, int error_number) {
    terminal.ending = true;
    redirected_flush_at_end();
    restore_terminal(current_screen());
    std::fprintf(stderr, "lamp: %s: %s\n", what, strerror(error_number));
    std::exit(1);
}

// ---------------------------------------------------------------------------------------
// console.h

ConsoleModes console_start() {
    install_signal_handlers();
    ConsoleModes modes;
    modes.keyboard_input = isatty(STDIN_FILENO) == 1;
    modes.screen_output = isatty(STDOUT_FILENO) == 1;
    // The console's size is the terminal's, whichever stream it is on: with output to a
    // file on a narrow terminal the model is as narrow as that terminal.
    TerminalSize size{modes.width, modes.rows};
    const bool sized = (modes.screen_output && read_terminal_size(STDOUT_FILENO, size)) ||
                       (modes.keyboard_input && read_terminal_size(STDIN_FILENO, size));
    if (sized) {
        modes.width = model_width_for(size);
        modes.rows = model_rows_for(size);
    }
    if (modes.keyboard_input) enter_raw_mode(STDIN_FILENO);

    terminal.modes = modes;
    terminal.paced = modes.keyboard_input || modes.screen_output;
    terminal.shown.columns = size.columns;
    terminal.shown.lines = size.lines;
    setlocale(LC_CTYPE, "");
    terminal.options.utf8 = strcmp(nl_langinfo(CODESET), UTF8_CODESET) == 0;
    terminal.options.colours = colour_mode_for(getenv("TERM"), getenv("COLORTERM"));
    return modes;
}

KeyText console_poll_keyboard(const ScreenModel& model) {
    act_on_signals(model);
    keep_pace(model, true);
    terminal.may_read = pace_must_read(terminal.pace);
    const KeyText key = next_key(terminal.poll_time);
    terminal.may_read = false;
    pace_after_poll(terminal.pace);
    return key;
}

int console_read_input_byte() {
    if (!terminal.paced) return redirected_read_byte();
    const ScreenModel& model = current_screen();
    act_on_signals(model);
    keep_pace(model, false);
    const int byte = redirected_read_byte();
    pace_after_poll(terminal.pace);
    return byte;
}

void console_write_output(std::string_view bytes) { redirected_write(bytes); }

void console_sync_disks() { sync(); }

void console_write_report(const ScreenModel& model, std::string_view text) {
    redirected_flush();
    if (terminal.modes.screen_output && !terminal.report_written) {
        // The report starts where the model's visible cursor stands; later reports go on
        // from where the last one left the terminal's cursor.
        frame_clear(terminal.frame);
        present_frame(model, terminal.shown, terminal.options, terminal.frame);
        present_cursor_at_visible(model, terminal.shown, terminal.frame);
        write_to_terminal(model, frame_bytes(terminal.frame));
        terminal.report_written = true;
    }
    for (const char& character : text) write_to_terminal(model, std::string_view(&character, 1));
}

void console_wait_for_any_key() {
    const ScreenModel& model = current_screen();
    wait_until(model, PaceClock::now() + REPORT_PAUSE, -1, 0);
    // Keys typed before the prompt do not answer it.
    tcflush(STDIN_FILENO, TCIFLUSH);
    discard_pending_keys(terminal.decoder);
    terminal.key_bytes_read = false;
    for (;;) {
        std::optional<PaceClock::time_point> until;
        if (terminal.decoder.waiting) until = terminal.decoder.waiting_since + ESC_WAIT;
        terminal.input_known_ready = wait_until(model, until, STDIN_FILENO, POLLIN);
        terminal.may_read = true;
        const PaceClock::time_point now = PaceClock::now();
        terminal.poll_time = now;
        const KeyText key = next_key(now);
        terminal.may_read = false;
        if (!is_empty(key)) return;
        // A key that gives no result (an unknown sequence, a character without a code
        // page 437 glyph) answers the prompt too, once it is whole.
        const bool whole = terminal.decoder.pending_length == 0 && !terminal.decoder.waiting &&
                           terminal.decoder.skipping == SequencePhase::none;
        if (terminal.key_bytes_read && whole) return;
    }
}

void console_end(const ScreenModel& model, int status) {
    if (!terminal.ending) {
        terminal.ending = true;
        // A broken pipe here comes back into this function with status 0.
        redirected_flush();
    }
    restore_terminal(model);
    std::exit(status);
}
