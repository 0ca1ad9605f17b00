// The console on a Unix terminal, the top of the console files: it decides the modes at
// start, acts on the signals, and wires the parts below into the poll loop. Each part
// holds one job and knows nothing of the ones above it:
//
//   poll_loop          the pace of the polls, the key decoder and the waits (pure)
//   console_ends       every way out, with the one undo of what start changed
//   console_display    the model presented on the terminal, frame by frame
//   console_keyboard   the keyboard read one byte at a time
//   console_redirected redirected standard input and output
//   console_write      the one routine that writes bytes to a descriptor
//   console_wait       the one way to wait: a descriptor, a time, the signals, hang-ups
//   console_signals    the handlers, which only note a signal and wake the waits
//   console_modes      the terminals' modes for the run, and the terminal's size
//   console_terminfo   the terminal's entry in the terminal database
#include "services/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "services/console/display.h"
#include "services/console/ends.h"
#include "services/console/keyboard.h"
#include "services/console/modes.h"
#include "services/console/redirected.h"
#include "services/console/signals.h"
#include "services/console/terminfo.h"
#include "services/console/wait.h"
#include "services/console/write.h"
#include "services/locale_charset.h"
#include "services/poll_loop.h"
#include "services/presentation.h"
#include "services/terminal_abilities.h"

namespace {

using namespace std::chrono_literals;

constexpr auto REPORT_PAUSE = 500ms;

struct ConsoleState {
    ConsoleModes modes;
    bool paced = false;  // either standard stream is a terminal: someone is watching
    const ScreenModel* model = nullptr;
    PollLoop loop;
    bool hung_up = false;  // a terminal went away: the end comes before the next sleep
    // Output a terminal that cannot place its cursor: the text written there as to a file,
    // but shown at each wake rather than 64 KiB at a time.
    bool text_on_terminal = false;
};

ConsoleState console;

void present() {
    end_if_write_ended(display_present(WritePolicy{}));
}

TerminalSize terminal_size() {
    TerminalSize size{console.modes.width, console.modes.rows};
    read_terminal_size(STDOUT_FILENO, size);
    return size;
}

void enter_run_modes_or_end() {
    const int keyboard = console.modes.keyboard_input ? STDIN_FILENO : -1;
    const int screen = console.modes.screen_output ? STDOUT_FILENO : -1;
    if (!enter_run_modes(keyboard, screen))
        end_with_system_error(console.modes.keyboard_input ? "cannot set the keyboard's modes"
                                                           : "cannot set the screen's modes",
                              errno);
}

// Continued after a stop: the run's modes again, the whole model again (someone may
// have written over it), and the pace taken up from now.
void resume() {
    enter_run_modes_or_end();
    loop_resume(console.loop, PaceClock::now());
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

// What the poll loop is handed.
PaceClock::time_point loop_now(void*) {
    return PaceClock::now();
}

LoopWake loop_wait(void*, bool watch_input, PaceClock::time_point until) {
    if (console.text_on_terminal) end_if_write_ended(redirected_flush(WritePolicy{}));
    const bool watch = watch_input && console.modes.keyboard_input;
    const bool timed = until != PaceClock::time_point::max();
    switch (wait_for(watch ? STDIN_FILENO : -1, POLLIN, timed, until)) {
        case Wake::ready:
            return LoopWake::input;
        case Wake::timed_out:
            return LoopWake::timed_out;
        case Wake::hung_up:
            console.hung_up = true;
            return LoopWake::hung_up;
        case Wake::signal:
            break;
    }
    return continue_is_pending() ? LoopWake::continued : LoopWake::signal;
}

int loop_read_byte(void*) {
    const KeyboardByte read = read_keyboard_byte();
    if (read.hung_up) end_as_hang_up();
    if (read.error_number != 0)
        end_with_system_error("read error on the keyboard", read.error_number);
    return read.byte;
}

void loop_present(void*) {
    present();
}

bool loop_pending(void*) {
    return console.hung_up || signals_are_pending();
}

void loop_act(void*) {
    if (console.hung_up) end_as_hang_up();
    act_on_signals();
}

void loop_discard_input(void*) {
    discard_keyboard_input();
}

PollLoopIo terminal_io() {
    PollLoopIo io;
    io.now = loop_now;
    io.wait = loop_wait;
    io.read_byte = loop_read_byte;
    io.present = loop_present;
    io.pending = loop_pending;
    io.act = loop_act;
    io.discard_input = loop_discard_input;
    return io;
}

}  // namespace

void console_start(ScreenModel& model) {
    // Before anything is changed: the end has nothing to put back yet.
    if (!install_signal_handlers()) end_with_system_error("cannot make the signal pipe", errno);
    ConsoleModes modes;
    modes.keyboard_input = isatty(STDIN_FILENO) == 1;
    modes.screen_output = isatty(STDOUT_FILENO) == 1;
    const bool output_is_terminal = modes.screen_output;
    TerminalAbilities abilities;
    if (output_is_terminal) {
        // The database is read only for a terminal the model may be shown on.
        const TerminalEnvironment environment{getenv("TERM"), getenv("COLORTERM"), getenv("STY"),
                                              getenv("TMUX")};
        TerminalDescription description;
        if (names_a_terminal(environment.term))
            description = read_terminal_description(environment.term);
        abilities = terminal_abilities_for(environment, description);
        // A terminal that cannot place its cursor is written to as redirected output is.
        modes.screen_output = abilities.addresses_cursor;
    }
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
    console.paced = modes.keyboard_input || output_is_terminal;
    console.text_on_terminal = output_is_terminal && !modes.screen_output;
    console.loop.io = terminal_io();

    const int screen_fd =
        modes.screen_output ? open_for_writing_without_blocking(STDOUT_FILENO) : -1;
    redirected_output_to(modes.screen_output ? STDOUT_FILENO
                                             : open_for_writing_without_blocking(STDOUT_FILENO));
    watch_terminals_for_hang_up(modes.keyboard_input ? STDIN_FILENO : -1, screen_fd);

    PresentationOptions options;
    options.utf8 = locale_writes_utf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
    if (modes.screen_output) {
        options.terminal = abilities;
        display_start(model, screen_fd, options, size);
    }
    enter_run_modes_or_end();
}

const ConsoleModes& console_modes() {
    return console.modes;
}

KeyText console_poll_keyboard() {
    return loop_poll(console.loop, console.model->clear_count);
}

int console_read_input_byte() {
    if (console.paced) loop_keep_pace(console.loop, console.model->clear_count, true);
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
        end_if_write_ended(flush);
        act_on_signals();
    }
    if (console.paced) loop_poll_done(console.loop);
    return byte;
}

void console_write_output(std::string_view bytes) {
    end_if_write_ended(redirected_write(bytes));
}

void console_commit_output() {
    redirected_commit();
}

void console_write_report(std::string_view text) {
    if (console.modes.screen_output) {
        end_if_write_ended(display_report(text, WritePolicy{}));
        return;
    }
    end_if_write_ended(redirected_flush(WritePolicy{}));
    for (const char& character : text) {
        end_if_write_ended(redirected_write(std::string_view(&character, 1)));
        end_if_write_ended(redirected_flush(WritePolicy{}));
    }
}

void console_wait_for_any_key() {
    loop_wait_for_key(console.loop, REPORT_PAUSE);
}

void console_end(int status) {
    end_with_status(status);
}
