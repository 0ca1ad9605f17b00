// The terminal session: the one state of the program's use of the terminal and the
// standard streams, from the start to every way out. Each change that start makes is
// written beside its undo; services/session_rules.h decides, this file acts:
//
//   start              the modes decided, the model sized, the descriptors opened
//   the poll loop      handed the terminal's I/O (TerminalIo), the signals acted on
//   a continue         modes, pace, repaint, in that order
//   the ends           the one undo of what start changed, run on every way out
//
// The parts below it: streams (waits, writes, the keyboard, redirected text), display
// (the model on the terminal), modes (the terminals' modes), signals (the handlers,
// which only note a signal), blanking (the Linux console's), terminfo (the entry).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "services/console.h"
#include "services/console/display.h"
#include "services/console/modes.h"
#include "services/console/signals.h"
#include "services/console/streams.h"
#include "services/console/terminfo.h"
#include "services/locale_charset.h"
#include "services/poll_loop.h"
#include "services/presentation.h"
#include "services/session_rules.h"
#include "services/terminal_abilities.h"

namespace {

using namespace std::chrono_literals;

constexpr auto REPORT_PAUSE = 500ms;
constexpr int EXIT_FAILED = 1;
// What the screen and the redirected text each may take at an end that cannot wait: the
// two together stay well inside a second.
constexpr auto SCREEN_PATIENCE = 300ms;
constexpr auto TEXT_PATIENCE = 400ms;
// How long a screen that takes nothing (held up by Scroll Lock, or a terminal that
// stopped reading) may keep a normal end asked for at the keyboard from its prompt.
constexpr auto SCREEN_STALL = 1000ms;
constexpr std::string_view PROGRAM_NAME = "lamp";

struct TerminalSession {
    ConsoleModes modes;
    // Either standard stream is a terminal: someone is watching, and the polls keep pace.
    bool watched = false;
    const ScreenModel* model = nullptr;
    Streams streams;
    RunModes run_modes;
    Display display;
    PollLoop loop;
    bool hung_up = false;  // a terminal went away: the end comes before the next sleep
    bool ending = false;
    int status = 0;  // of the normal end under way
};

TerminalSession session;

[[noreturn]] void end_by_signal(int signal_number);
[[noreturn]] void end_as_hang_up();
[[noreturn]] void end_with_system_error(const char* what, int error_number);
[[noreturn]] void end_with_status(int status);

// --- The ends

WritePolicy bounded(std::chrono::milliseconds patience) {
    WritePolicy policy;
    policy.timed = true;
    policy.deadline = MonotonicClock::now() + patience;
    policy.stops_for_ending_signal = false;
    return policy;
}

// Whether the terminal the output goes to shows this process's group. One whose
// foreground is another group belongs to the shell (a job ended by `kill %1` in the
// background): nothing more is drawn there, and under `stty tostop` a write would stop
// the process on SIGTTOU with its end signal used up. Output that is no terminal is ours.
bool output_terminal_is_ours() {
    const pid_t foreground = tcgetpgrp(STDOUT_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

// The bounded undo: modes first, then the screen, then the text.
void put_back_bounded() {
    leave_run_modes(session.run_modes);
    if (!output_terminal_is_ours()) {
        session.streams.output_length = 0;
        return;
    }
    display_end(session.display, bounded(SCREEN_PATIENCE));
    if (session.streams.output_length > 0) flush_output(session.streams, bounded(TEXT_PATIENCE));
    session.streams.output_length = 0;
}

[[noreturn]] void exit_by(int signal_number) {
    take_default_action(signal_number);
    _exit(128 + signal_number);
}

// The end a write that did not go out whole calls for: none when it went out or ran out
// of time, else the signal's, the hang-up's, or the failure's (a reader gone: as the
// end of input).
void end_if_write_calls_for(const WriteResult& result) {
    switch (result.outcome) {
        case IoOutcome::failed:
            session.streams.output_length = 0;
            // A reader that went away ends it like the end of input: a normal end's
            // status stands.
            if (result.error_number == EPIPE) end_with_status(session.ending ? session.status : 0);
            if (result.error_number == EIO &&
                (session.display.model != nullptr || session.modes.text_on_terminal))
                end_as_hang_up();
            end_with_system_error("write error on standard output", result.error_number);
        case IoOutcome::signal:
            if (pending_end_signal() != 0) end_by_signal(pending_end_signal());
            return;
        case IoOutcome::hung_up:
            end_as_hang_up();
        default:
            return;
    }
}

// The normal end: the last frame, the redirected text written out (as long as it takes,
// an ending signal still ends it), the terminal put back, and the status.
void end_with_status(int status) {
    if (session.ending) {
        leave_run_modes(session.run_modes);
        _exit(status);
    }
    session.ending = true;
    session.status = status;
    // The unbounded part: a slow reader still gets every banner; an ending signal or a
    // failure turns this into the end it calls for. Someone at the keyboard who ended it
    // waits for the prompt: a screen held up (Scroll Lock) or a reader that stopped
    // reading the redirected text does not hold that up.
    WritePolicy patient;
    if (session.modes.keyboard_input) patient.stalled_at_most = SCREEN_STALL;
    end_if_write_calls_for(display_end(session.display, patient));
    if (session.modes.keyboard_input) patient.stalled_at_most = TEXT_PATIENCE;
    end_if_write_calls_for(flush_output(session.streams, patient));
    leave_run_modes(session.run_modes);
    _exit(status);
}

// The terminal put back, then the signal's own default action ends the process.
void end_by_signal(int signal_number) {
    session.ending = true;
    put_back_bounded();
    exit_by(signal_number);
}

// The terminal has gone: what can be put back is, and the process ends as a hang-up
// would end it.
void end_as_hang_up() {
    session.ending = true;
    put_back_bounded();
    exit_by(SIGHUP);
}

// The terminal put back, one line on standard error naming the error, status 1.
void end_with_system_error(const char* what, int error_number) {
    session.ending = true;
    put_back_bounded();
    char line[256];
    const int length =
        std::snprintf(line, sizeof line, "%.*s: %s: %s\n", static_cast<int>(PROGRAM_NAME.size()),
                      PROGRAM_NAME.data(), what, strerror(error_number));
    if (length > 0) {
        const auto size = static_cast<std::size_t>(length) < sizeof line
                              ? static_cast<std::size_t>(length)
                              : sizeof line - 1;
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, size);
    }
    _exit(EXIT_FAILED);
}

// --- The run's modes, the continue and the other signals

// A screen held up leaves the keyboard and the signals to the poll: the rest of the
// frame goes out at the next present.
void present() {
    WritePolicy giving_way;
    giving_way.gives_way_to_keys_and_signals = true;
    end_if_write_calls_for(display_present(session.display, giving_way));
}

TerminalSize terminal_size() {
    TerminalSize size{session.modes.width, session.modes.rows};
    read_terminal_size(STDOUT_FILENO, size);
    return size;
}

// Undone by every end (leave_run_modes), and by a stop (restore_terminal_for_stop).
void enter_run_modes_or_end() {
    const int keyboard = session.modes.keyboard_input ? STDIN_FILENO : -1;
    // Text on a terminal goes out byte for byte too, and nothing typed echoes into it.
    const bool screen_terminal = session.modes.screen_output || session.modes.text_on_terminal;
    const int screen = screen_terminal ? STDOUT_FILENO : -1;
    if (enter_run_modes(session.run_modes, keyboard, screen)) return;
    if (pending_end_signal() != 0) end_by_signal(pending_end_signal());
    end_with_system_error(session.modes.keyboard_input ? "cannot set the keyboard's modes"
                                                       : "cannot set the screen's modes",
                          errno);
}

// Continued after a stop, whatever stopped it.
void resume() {
    const ContinuePlan plan = plan_continue(session.modes);
    for (std::size_t i = 0; i < plan.count; ++i) {
        switch (plan.steps[i]) {
            case ContinueStep::run_modes:
                enter_run_modes_or_end();
                break;
            case ContinueStep::pace:
                loop_resume(session.loop, PaceClock::now());
                break;
            case ContinueStep::repaint:
                display_repaint_all(session.display, terminal_size());
                present();
                break;
        }
    }
}

// The terminal as it was, for a stop: modes, colours, cursor. Bounded in time.
void restore_terminal_for_stop() {
    leave_run_modes(session.run_modes);
    display_end(session.display, bounded(SCREEN_PATIENCE));
}

void stop() {
    restore_terminal_for_stop();
    // A continue that came while the terminal was put back (a slow or held one takes up
    // to SCREEN_PATIENCE) has undone this stop already: the next look at the signals
    // resumes.
    if (continue_is_pending()) return;
    take_default_action(SIGTSTP);
    resume();
}

void resize() {
    if (!session.modes.screen_output) return;
    display_repaint_all(session.display, terminal_size());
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

// --- The poll loop's I/O: the terminal

struct TerminalIo {
    PaceClock::time_point now() { return PaceClock::now(); }

    IoOutcome wait(KeyboardWatch watch, PaceClock::time_point until) {
        // Text on a terminal is shown at each wake rather than a buffer at a time; what
        // the terminal does not take at once waits for the next.
        if (session.modes.text_on_terminal && session.streams.output_length > 0) {
            WritePolicy at_once;
            at_once.waits_for_room = false;
            end_if_write_calls_for(flush_output(session.streams, at_once));
        }
        WaitFor what;
        if (watch == KeyboardWatch::watched && session.modes.keyboard_input) {
            what.fd = STDIN_FILENO;
            what.events = POLLIN;
        }
        what.timed = until != PaceClock::time_point::max();
        what.until = until;
        const IoOutcome woken = wait_for(session.streams, what);
        if (woken == IoOutcome::hung_up) session.hung_up = true;
        if (woken == IoOutcome::signal && continue_is_pending()) return IoOutcome::continued;
        return woken;
    }

    int read_byte() {
        const ByteRead read = read_keyboard_byte(session.streams);
        if (read.outcome == IoOutcome::hung_up) end_as_hang_up();
        if (read.outcome == IoOutcome::failed)
            end_with_system_error("read error on the keyboard", read.error_number);
        return read.byte;
    }

    void present() { ::present(); }

    bool pending() { return session.hung_up || signals_are_pending(); }

    void act() {
        if (session.hung_up) end_as_hang_up();
        act_on_signals();
    }

    void discard_input() { discard_keyboard_input(session.streams); }
};

static_assert(PollLoopIo<TerminalIo>);

TerminalIo terminal_io;

// Redirected output whose reader is slow or stopped: the wait for room sits here, in
// the poll, where the keyboard is watched too, so that a key still reaches the banner.
void make_room_for_output() {
    WritePolicy at_once;
    at_once.waits_for_room = false;
    while (output_needs_room(session.streams)) {
        end_if_write_calls_for(flush_output(session.streams, at_once));
        // A held prefix (a lone Esc) becomes its key at its time: the pace's wait for
        // that comes first.
        if (!output_needs_room(session.streams) || decoder_is_waiting(session.loop.decoder)) return;
        act_on_signals();
        const IoOutcome woken =
            wait_for(session.streams, WaitFor{session.streams.output_fd, POLLOUT, true, false, {}});
        if (woken == IoOutcome::input) return;
        if (woken == IoOutcome::hung_up) end_as_hang_up();
    }
}

}  // namespace

void console_start(ScreenModel& model) {
    // Before anything is changed: the end has nothing to put back yet.
    if (!install_signal_handlers()) end_with_system_error("cannot make the signal pipe", errno);
    const bool keyboard_terminal = isatty(STDIN_FILENO) == 1;
    const bool screen_terminal = isatty(STDOUT_FILENO) == 1;
    // The console's size is the terminal's, whichever stream it is on: with output to a
    // file on a narrow terminal the model is as narrow as that terminal.
    TerminalSize size{80, 25};
    const bool sized = (screen_terminal && read_terminal_size(STDOUT_FILENO, size)) ||
                       (keyboard_terminal && read_terminal_size(STDIN_FILENO, size));
    // The database is read only for a terminal the model may be shown on.
    TerminalAbilities abilities;
    if (screen_terminal) {
        const TerminalEnvironment environment{getenv("TERM"), getenv("COLORTERM"), getenv("STY"),
                                              getenv("TMUX")};
        TerminalDescription description;
        if (names_a_terminal(environment.term))
            description = read_terminal_description(environment.term);
        abilities = terminal_abilities_for(environment, description);
    }
    const FoundStreams found{keyboard_terminal, screen_terminal, abilities.addresses_cursor};
    const ConsoleModes modes = decide_console_modes(found, sized ? &size : nullptr);
    if (!sized) size = TerminalSize{modes.width, modes.rows};
    model = make_screen_model(modes.width, modes.rows);
    session.modes = modes;
    session.model = &model;
    session.watched = keyboard_terminal || screen_terminal;

    Streams& streams = session.streams;
    streams.screen_fd =
        modes.screen_output ? open_again_without_blocking(STDOUT_FILENO, O_WRONLY) : -1;
    streams.output_fd =
        modes.screen_output ? STDOUT_FILENO : open_again_without_blocking(STDOUT_FILENO, O_WRONLY);
    streams.keyboard_fd = modes.keyboard_input ? STDIN_FILENO : -1;
    streams.keyboard_read_fd =
        modes.keyboard_input ? open_again_without_blocking(STDIN_FILENO, O_RDONLY) : -1;

    PresentationOptions options;
    options.utf8 = locale_writes_utf8(getenv("LC_ALL"), getenv("LC_CTYPE"), getenv("LANG"));
    options.terminal = abilities;
    // Modes first: a run in the background stops there, and an end that comes before
    // they are set (SIGTERM to a stopped background job) draws nothing at all. Undone
    // by every end.
    enter_run_modes_or_end();
    // The cursor hidden and the screen cleared with the first frame; undone by every
    // end's display_end.
    if (modes.screen_output) display_start(session.display, model, streams, options, size);
}

const ConsoleModes& console_modes() {
    return session.modes;
}

KeyText console_poll_keyboard() {
    if (!session.modes.screen_output) make_room_for_output();
    return loop_poll(session.loop, terminal_io, session.model->clear_count);
}

int console_read_input_byte() {
    if (session.watched)
        loop_keep_pace(session.loop, terminal_io, session.model->clear_count,
                       PollInput::redirected);
    int byte = END_OF_INPUT;
    for (;;) {
        // A quiet pipe may keep the program waiting for long: the screen shows what the
        // model holds now, even a clear the banner has not been drawn over yet.
        if (session.modes.screen_output && input_would_wait(session.streams)) present();
        WriteResult flush;
        const ByteRead read = read_input_byte(session.streams, flush);
        if (read.outcome == IoOutcome::done) {
            byte = read.byte;
            break;
        }
        if (read.outcome == IoOutcome::ended) break;
        if (read.outcome == IoOutcome::failed)
            end_with_system_error("read error on standard input", read.error_number);
        if (read.outcome == IoOutcome::hung_up) end_as_hang_up();
        end_if_write_calls_for(flush);
        act_on_signals();
    }
    if (session.watched) loop_poll_done(session.loop);
    return byte;
}

void console_write_output(std::string_view bytes) {
    end_if_write_calls_for(keep_output(session.streams, bytes));
}

void console_commit_output() {
    commit_output();
}

void console_write_report(std::string_view text) {
    if (session.modes.screen_output) {
        end_if_write_calls_for(display_report(session.display, text, WritePolicy{}));
        return;
    }
    end_if_write_calls_for(flush_output(session.streams, WritePolicy{}));
    for (const char& character : text) {
        end_if_write_calls_for(keep_output(session.streams, std::string_view(&character, 1)));
        end_if_write_calls_for(flush_output(session.streams, WritePolicy{}));
    }
}

void console_wait_for_any_key() {
    loop_wait_for_key(session.loop, terminal_io, REPORT_PAUSE);
}

void console_end(int status) {
    end_with_status(status);
}
