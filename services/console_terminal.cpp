// The console on a Unix terminal, the top of the console files: it decides the modes at
// start, keeps the pace of the polls, acts on the signals, and calls on the parts below,
// each of which holds one job and knows nothing of the ones above it:
//
//   console_ends       every way out, with the one undo of what start changed
//   console_display    the model presented on the terminal, frame by frame
//   console_keyboard   keys read one byte at a time through the key decoder
//   console_redirected redirected standard input and output
//   console_write      the one routine that writes bytes to a descriptor
//   console_wait       the one way to wait: a descriptor, a time, the signals, hang-ups
//   console_signals    the handlers, which only note a signal and wake the waits
//   console_modes      the keyboard's raw mode and the terminal's size
//   console_terminfo   the terminal's entry in the terminal database
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "services/console.h"
#include "services/console_display.h"
#include "services/console_ends.h"
#include "services/console_keyboard.h"
#include "services/console_modes.h"
#include "services/console_redirected.h"
#include "services/console_signals.h"
#include "services/console_terminfo.h"
#include "services/console_wait.h"
#include "services/console_write.h"
#include "services/locale_charset.h"
#include "services/pace.h"
#include "services/presentation.h"
#include "services/terminal_abilities.h"

namespace {

using namespace std::chrono_literals;

constexpr auto REPORT_PAUSE = 500ms;

struct ConsoleState {
    ConsoleModes modes;
    bool paced = false;  // either standard stream is a terminal: someone is watching
    const ScreenModel* model = nullptr;
    PaceSchedule pace;
    std::uint32_t clears_at_last_poll = 0;  // the model's clear count the last poll saw
    bool hung_up = false;  // a terminal went away: the end comes before the next sleep
};

ConsoleState console;

// The end a write that did not finish calls for.
void act_on_write_result(const WriteResult& result) {
    switch (result.end) {
        case WriteEnd::done:
        case WriteEnd::timed_out:
            return;
        case WriteEnd::ending:
            end_by_signal(pending_end_signal());
        case WriteEnd::hung_up:
            end_as_hang_up();
        case WriteEnd::failed:
            if (result.error_number == EPIPE) end_with_status(0);
            if (result.error_number == EIO && console.modes.screen_output) end_as_hang_up();
            end_with_system_error("write error on standard output", result.error_number);
    }
}

void present() {
    act_on_write_result(display_present(WritePolicy{}));
}

TerminalSize terminal_size() {
    TerminalSize size{console.modes.width, console.modes.rows};
    read_terminal_size(STDOUT_FILENO, size);
    return size;
}

void enter_raw_mode_or_end() {
    if (console.modes.keyboard_input && !enter_raw_mode(STDIN_FILENO))
        end_with_system_error("cannot set the keyboard's modes", errno);
}

// Continued after a stop: raw again, the whole model again (someone may have written
// over it), and the pace taken up from now.
void resume() {
    enter_raw_mode_or_end();
    pace_resume(console.pace, PaceClock::now());
    if (!console.modes.screen_output) return;
    display_repaint_all(terminal_size());
    present();
}

void stop() {
    restore_terminal_for_stop();
    take_default_action(SIGTSTP);
    resume();
}

void resize() {
    if (!console.modes.screen_output) return;
    display_repaint_all(terminal_size());
    present();
}

void act_on_signals() {
    if (!signals_are_pending()) return;
    const PendingSignals pending = take_pending_signals();
    if (pending.end_signal != 0) end_by_signal(pending.end_signal);
    if (pending.resumed) resume();
    if (pending.stop) stop();
    if (pending.resized) resize();
}

// Waits until the poll about to run may run. Before each sleep the screen shows the
// model, unless it holds a clear that no poll has drawn over yet: the banner follows a
// clear at once, so a clear is never shown on its own. A signal or a hang-up that wakes
// the process takes effect once the polls whose time had come have run, at the time it
// came: with the text going to a file, every banner due by then is in it.
void keep_pace(bool reads_every_poll) {
    const bool drawn_over = console.model->clear_count == console.clears_at_last_poll;
    console.clears_at_last_poll = console.model->clear_count;
    for (;;) {
        const PaceWait wait =
            pace_before_poll(console.pace, PaceClock::now(), keyboard_is_holding_prefix(),
                             keyboard_release_time(), reads_every_poll);
        if (!wait.wait) return;
        if (console.hung_up) end_as_hang_up();
        if (signals_are_pending()) {
            act_on_signals();
            continue;
        }
        if (drawn_over) present();
        const bool watch = wait.watch_input && console.modes.keyboard_input;
        const Wake wake = wait_for(watch ? STDIN_FILENO : -1, POLLIN, true, wait.until);
        if (wake == Wake::signal || wake == Wake::hung_up) {
            console.hung_up = wake == Wake::hung_up;
            // Gone, the keyboard has nothing more to give.
            pace_woken_early(console.pace, PaceClock::now(), console.hung_up);
            continue;
        }
        pace_after_wait(console.pace, wait, PaceClock::now(), wake == Wake::ready);
    }
}

// The one key path: the poll's and the fatal stop's wait's.
KeyText read_key_or_end(PaceClock::time_point poll_time, bool may_look, bool& took_bytes) {
    const KeyRead read = read_key(poll_time, may_look);
    if (read.hung_up) end_as_hang_up();
    if (read.error_number != 0)
        end_with_system_error("read error on the keyboard", read.error_number);
    if (read.looked && console.paced)
        pace_looked(console.pace, PaceClock::now(), read.found_nothing);
    took_bytes = took_bytes || read.took_bytes;
    return read.key;
}

// Waits for `until`, acting on the signals that come meanwhile.
void pause_until(PaceClock::time_point until) {
    for (;;) {
        const Wake wake = wait_until(until);
        if (wake == Wake::timed_out) return;
        if (wake == Wake::hung_up) end_as_hang_up();
        act_on_signals();
    }
}

}  // namespace

ConsoleModes console_start(ScreenModel& model) {
    // Before anything is changed: the end has nothing to put back yet.
    if (!install_signal_handlers()) end_with_system_error("cannot make the signal pipe", errno);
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
    model = make_screen_model(modes.width, modes.rows);
    console.modes = modes;
    console.model = &model;
    console.paced = modes.keyboard_input || modes.screen_output;

    const int screen_fd =
        modes.screen_output ? open_for_writing_without_blocking(STDOUT_FILENO) : -1;
    redirected_output_to(modes.screen_output ? STDOUT_FILENO
                                             : open_for_writing_without_blocking(STDOUT_FILENO));
    watch_terminals_for_hang_up(modes.keyboard_input ? STDIN_FILENO : -1, screen_fd);

    PresentationOptions options;
    options.utf8 = locale_writes_utf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
    if (modes.screen_output) {
        // The database is read only for a terminal the model is shown on.
        const TerminalEnvironment environment{getenv("TERM"), getenv("COLORTERM"), getenv("STY"),
                                              getenv("TMUX")};
        TerminalDescription description;
        if (names_a_terminal(environment.term))
            description = read_terminal_description(environment.term);
        const TerminalAbilities abilities = terminal_abilities_for(environment, description);
        options.colours = abilities.colours;
        options.erase_fills_background = abilities.erase_fills_background;
        display_start(model, screen_fd, options, size);
    }
    ends_start(EndSetup{modes.screen_output, screen_fd});
    enter_raw_mode_or_end();
    return modes;
}

const ConsoleModes& console_modes() {
    return console.modes;
}

KeyText console_poll_keyboard() {
    keep_pace(false);
    bool took_bytes = false;
    const KeyText key =
        read_key_or_end(pace_poll_time(console.pace), pace_must_look(console.pace), took_bytes);
    pace_after_poll(console.pace);
    return key;
}

int console_read_input_byte() {
    if (console.paced) keep_pace(true);
    int byte;
    for (;;) {
        // A quiet pipe may keep the program waiting for long: the screen shows what the
        // model holds now, even a clear the banner has not been drawn over yet.
        if (console.modes.screen_output && redirected_input_would_wait()) present();
        WriteResult flush;
        byte = redirected_read_byte(flush);
        if (byte >= 0) break;
        if (byte == INPUT_ENDED) {
            byte = END_OF_INPUT;
            break;
        }
        if (byte == INPUT_FAILED) end_with_system_error("read error on standard input", errno);
        if (byte == INPUT_HUNG_UP) end_as_hang_up();
        act_on_write_result(flush);
        act_on_signals();
    }
    if (console.paced) pace_after_poll(console.pace);
    return byte;
}

void console_write_output(std::string_view bytes) {
    act_on_write_result(redirected_write(bytes));
}

void console_commit_output() {
    redirected_commit();
}

void console_write_report(std::string_view text) {
    if (console.modes.screen_output) {
        act_on_write_result(display_report(text, WritePolicy{}));
        return;
    }
    act_on_write_result(redirected_flush(WritePolicy{}));
    for (const char& character : text) {
        act_on_write_result(redirected_write(std::string_view(&character, 1)));
        act_on_write_result(redirected_flush(WritePolicy{}));
    }
}

void console_wait_for_any_key() {
    pause_until(PaceClock::now() + REPORT_PAUSE);
    // Keys typed before the prompt do not answer it.
    discard_type_ahead();
    bool took_bytes = false;
    for (;;) {
        const bool holding = keyboard_is_holding_prefix();
        const Wake wake = wait_for(STDIN_FILENO, POLLIN, holding, keyboard_release_time());
        if (wake == Wake::hung_up) end_as_hang_up();
        if (wake == Wake::signal) {
            act_on_signals();
            continue;
        }
        const KeyText key = read_key_or_end(PaceClock::now(), true, took_bytes);
        if (!is_empty(key)) return;
        // A key that gives no result (an unknown sequence, a character without a code
        // page 437 glyph) answers the prompt too, once it is whole.
        if (took_bytes && keyboard_is_idle()) return;
    }
}

void console_end(int status) {
    end_with_status(status);
}
