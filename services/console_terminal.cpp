// First cut of the terminal console: modes, size, redirected input and output, and a
// plain full repaint. The presentation and keyboard decoding replace the repaint later.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/console.h"
#include "services/console_redirected.h"

namespace {

struct TerminalState {
    ConsoleModes modes;
    bool raw = false;
    termios saved{};
    std::uint32_t shown_clears = ~0u;
};

TerminalState terminal;

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = write(fd, bytes.data(), bytes.size());
        if (done > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(done));
        } else if (done < 0 && errno != EINTR) {
            return;
        }
    }
}

void restore_terminal() {
    if (terminal.raw) tcsetattr(STDIN_FILENO, TCSANOW, &terminal.saved);
    terminal.raw = false;
}

}  // namespace

ConsoleModes console_start() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    ConsoleModes modes;
    modes.keyboard_input = isatty(STDIN_FILENO);
    modes.screen_output = isatty(STDOUT_FILENO);
    winsize size{};
    if (modes.screen_output && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col) {
        modes.width = size.ws_col >= 80 ? 80 : 40;
        modes.rows = (size.ws_row == 43 || size.ws_row == 50) ? size.ws_row : 25;
    }
    if (modes.keyboard_input && tcgetattr(STDIN_FILENO, &terminal.saved) == 0) {
        termios raw = terminal.saved;
        cfmakeraw(&raw);
        raw.c_oflag |= OPOST;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        terminal.raw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    terminal.modes = modes;
    return modes;
}

KeyText console_poll_keyboard(const ScreenModel& model) {
    if (terminal.modes.screen_output && model.clear_count != terminal.shown_clears) {
        terminal.shown_clears = model.clear_count;
        std::string frame = "\x1b[?25l\x1b[0m\x1b[2J";
        write_all(STDOUT_FILENO, frame);
    }
    timespec pause{0, 3000000};
    nanosleep(&pause, nullptr);
    unsigned char byte;
    if (read(STDIN_FILENO, &byte, 1) == 1) return character_key(byte);
    return NO_KEY;
}

int console_read_input_byte() { return redirected_read_byte(); }

void console_write_output(std::string_view bytes) { redirected_write(bytes); }

void console_sync_disks() { sync(); }

void console_write_report(const ScreenModel&, std::string_view text) {
    redirected_flush();
    for (char character : text) write_all(STDOUT_FILENO, std::string_view(&character, 1));
}

void console_wait_for_any_key() {
    unsigned char byte;
    while (read(STDIN_FILENO, &byte, 1) != 1) {
        timespec pause{0, 10000000};
        nanosleep(&pause, nullptr);
    }
}

void console_end(const ScreenModel&, int status) {
    redirected_flush();
    if (terminal.modes.screen_output) write_all(STDOUT_FILENO, "\x1b[0m\x1b[?25h");
    restore_terminal();
    std::exit(status);
}

void end_with_system_error(const char* what, int error_number) {
    restore_terminal();
    std::fprintf(stderr, "lamp: %s: %s\n", what, strerror(error_number));
    std::exit(1);
}
