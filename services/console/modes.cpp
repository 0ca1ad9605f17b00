#include "services/console/modes.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include "services/console/signals.h"

namespace {

constexpr int WIDE_WIDTH = 80;
constexpr int NARROW_WIDTH = 40;
constexpr int STANDARD_ROWS = 25;
constexpr int TALL_ROWS[] = {43, 50};

// One terminal the program changed: what it found there and what it made of it.
struct TerminalModes {
    int fd = -1;
    termios saved{};
    bool keyboard = false;
    bool screen = false;
};

struct ModesState {
    TerminalModes terminals[2];
    int count = 0;
    bool on = false;
};

ModesState run;

termios keyboard_modes(termios modes) {
    // Input: bytes arrive as typed. Carriage return stays 13 (Enter), all eight bits
    // pass, a break is a NUL and not an interrupt, and Ctrl+S / Ctrl+Q do not pause.
    modes.c_iflag &=
        ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
    // Local: no echo and no line editing; no character raises a signal (Ctrl+C,
    // Ctrl+Z, Ctrl+\) or is taken by the driver (Ctrl+V, Ctrl+O).
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // A read returns at once with what is there; the waits are the program's own.
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    return modes;
}

termios screen_modes(termios modes, bool also_keyboard) {
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (!also_keyboard) {
        // Typed keys stay in the line for the shell, unseen; Ctrl+C, ignored, and the
        // keys that end or stop the program flush nothing on their way.
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        modes.c_lflag |= NOFLSH;
    }
    return modes;
}

termios run_modes(const TerminalModes& terminal) {
    termios wanted = terminal.saved;
    if (terminal.keyboard) wanted = keyboard_modes(wanted);
    if (terminal.screen) wanted = screen_modes(wanted, terminal.keyboard);
    return wanted;
}

// A process in the background stops on SIGTTOU here until it is brought to the
// foreground; an ending signal that comes meanwhile (a shell's `kill %1` sends SIGTERM,
// then SIGCONT) is not used up by trying again: the caller ends.
bool set_modes(int fd, const termios& wanted) {
    int result;
    do {
        result = tcsetattr(fd, TCSANOW, &wanted);
    } while (result != 0 && errno == EINTR && pending_end_signal() == 0);
    return result == 0;
}

// The way back never stops: from the background, putting the modes back would raise
// SIGTTOU and leave the process stopped with its end signal used up, so it is held off
// for that moment (the kernel then lets the change through).
void put_back_modes(int fd, const termios& saved) {
    sigset_t just_sigttou;
    sigset_t before;
    sigemptyset(&just_sigttou);
    sigaddset(&just_sigttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &just_sigttou, &before);
    while (tcsetattr(fd, TCSANOW, &saved) != 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

bool same_terminal(int first, int second) {
    struct stat one {};
    struct stat other {};
    return fstat(first, &one) == 0 && fstat(second, &other) == 0 && S_ISCHR(one.st_mode) &&
           one.st_rdev == other.st_rdev;
}

bool save(int fd, bool keyboard, bool screen) {
    TerminalModes& terminal = run.terminals[run.count];
    if (tcgetattr(fd, &terminal.saved) != 0) return false;
    terminal.fd = fd;
    terminal.keyboard = keyboard;
    terminal.screen = screen;
    ++run.count;
    return true;
}

}  // namespace

bool enter_run_modes(int keyboard_fd, int screen_fd) {
    if (!run.on) {
        run.count = 0;
        const bool shared =
            keyboard_fd >= 0 && screen_fd >= 0 && same_terminal(keyboard_fd, screen_fd);
        if (keyboard_fd >= 0 && !save(keyboard_fd, true, shared)) return false;
        if (screen_fd >= 0 && !shared && !save(screen_fd, false, true)) return false;
    }
    // On from the first change: a refusal halfway still has its undo.
    run.on = true;
    for (int i = 0; i < run.count; ++i)
        if (!set_modes(run.terminals[i].fd, run_modes(run.terminals[i]))) return false;
    return true;
}

void leave_run_modes() {
    if (!run.on) return;
    run.on = false;
    for (int i = 0; i < run.count; ++i) put_back_modes(run.terminals[i].fd, run.terminals[i].saved);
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
