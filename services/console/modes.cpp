#include "services/console/modes.h"

#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include "services/console/signals.h"

namespace {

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

bool save(RunModes& modes, int fd, TerminalUse use) {
    ChangedTerminal& terminal = modes.terminals[modes.count];
    if (tcgetattr(fd, &terminal.saved) != 0) return false;
    terminal.fd = fd;
    terminal.use = use;
    ++modes.count;
    return true;
}

}  // namespace

bool enter_run_modes(RunModes& modes, int keyboard_fd, int screen_fd) {
    // Read once a run: continued after a stop while the shell holds the terminal (SIGCONT
    // from outside), the modes there are the shell's line editor's, not the ones to put
    // back at the end.
    if (modes.count == 0) {
        const bool shared =
            keyboard_fd >= 0 && screen_fd >= 0 && same_terminal(keyboard_fd, screen_fd);
        if (keyboard_fd >= 0 && !save(modes, keyboard_fd, {true, shared})) return false;
        if (screen_fd >= 0 && !shared && !save(modes, screen_fd, {false, true})) return false;
    }
    // On from the first change: a refusal halfway still has its undo for what it changed.
    modes.on = true;
    for (int i = 0; i < modes.count; ++i) {
        ChangedTerminal& terminal = modes.terminals[i];
        if (!set_modes(terminal.fd, run_modes_for(terminal.saved, terminal.use))) return false;
        terminal.changed = true;
    }
    return true;
}

void leave_run_modes(RunModes& modes) {
    if (!modes.on) return;
    modes.on = false;
    // A terminal never changed keeps what it has: a run ended in the background before it
    // could set its modes (`lamp &`, then `kill %1`) found the shell's line editor's modes
    // there, and writing those back would leave them to the shell's next commands.
    for (int i = 0; i < modes.count; ++i)
        if (modes.terminals[i].changed)
            put_back_modes(modes.terminals[i].fd, modes.terminals[i].saved);
}

bool read_terminal_size(int fd, TerminalSize& size) {
    winsize found{};
    if (ioctl(fd, TIOCGWINSZ, &found) != 0 || found.ws_col == 0 || found.ws_row == 0) return false;
    size.columns = found.ws_col;
    size.lines = found.ws_row;
    return true;
}
