#include "services/console_modes.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace {

constexpr int WIDE_WIDTH = 80;
constexpr int NARROW_WIDTH = 40;
constexpr int STANDARD_ROWS = 25;
constexpr int TALL_ROWS[] = {43, 50};

struct RawModeState {
    int fd = -1;
    termios saved{};
    bool on = false;
};

RawModeState raw_mode;

termios raw_from(const termios& saved) {
    termios raw = saved;
    // Input: bytes arrive as typed. Carriage return stays 13 (Enter), all eight bits
    // pass, a break is a NUL and not an interrupt, and Ctrl+S / Ctrl+Q do not pause.
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
    // Local: no echo and no line editing; no character raises a signal (Ctrl+C,
    // Ctrl+Z, Ctrl+\) or is taken by the driver (Ctrl+V, Ctrl+O).
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // A read returns at once with what is there; the waits are the program's own.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // Output processing and the line settings stay as the user had them.
    return raw;
}

bool set_modes(int fd, const termios& modes) {
    int result;
    do {
        result = tcsetattr(fd, TCSANOW, &modes);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

bool enter_raw_mode(int fd) {
    if (!raw_mode.on) {
        termios found{};
        if (tcgetattr(fd, &found) != 0) return false;
        raw_mode.fd = fd;
        raw_mode.saved = found;
    }
    if (!set_modes(fd, raw_from(raw_mode.saved))) return false;
    raw_mode.on = true;
    return true;
}

void leave_raw_mode() {
    if (!raw_mode.on) return;
    raw_mode.on = false;
    set_modes(raw_mode.fd, raw_mode.saved);
}

bool read_terminal_size(int fd, TerminalSize& size) {
    winsize found{};
    if (ioctl(fd, TIOCGWINSZ, &found) != 0 || found.ws_col == 0 || found.ws_row == 0) return false;
    size.columns = found.ws_col;
    size.lines = found.ws_row;
    return true;
}

int model_width_for(const TerminalSize& size) {
    return size.columns >= WIDE_WIDTH ? WIDE_WIDTH : NARROW_WIDTH;
}

int model_rows_for(const TerminalSize& size) {
    for (int rows : TALL_ROWS)
        if (size.lines == rows) return rows;
    return STANDARD_ROWS;
}
