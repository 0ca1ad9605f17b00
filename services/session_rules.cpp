#include "services/session_rules.h"

namespace {

constexpr int WIDE_WIDTH = 80;
constexpr int NARROW_WIDTH = 40;
constexpr int STANDARD_ROWS = 25;
constexpr int TALL_ROWS[] = {43, 50};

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

}  // namespace

ConsoleModes decide_console_modes(bool input_is_terminal, bool output_is_terminal,
                                  const TerminalSize* size) {
    ConsoleModes modes;
    modes.keyboard_input = input_is_terminal;
    modes.screen_output = output_is_terminal;
    if (size != nullptr) {
        modes.width = model_width_for(*size);
        modes.rows = model_rows_for(*size);
    }
    return modes;
}

int model_width_for(const TerminalSize& size) {
    return size.columns >= WIDE_WIDTH ? WIDE_WIDTH : NARROW_WIDTH;
}

int model_rows_for(const TerminalSize& size) {
    for (int rows : TALL_ROWS)
        if (size.lines == rows) return rows;
    return STANDARD_ROWS;
}

termios run_modes_for(const termios& found, TerminalUse use) {
    termios wanted = found;
    if (use.keyboard) wanted = keyboard_modes(wanted);
    if (use.screen) wanted = screen_modes(wanted, use.keyboard);
    return wanted;
}

ContinuePlan plan_continue(const ConsoleModes& modes) {
    ContinuePlan plan;
    plan.steps[plan.count++] = ContinueStep::run_modes;
    plan.steps[plan.count++] = ContinueStep::pace;
    if (modes.screen_output) plan.steps[plan.count++] = ContinueStep::repaint;
    return plan;
}

ScreenEnd screen_end_for(bool report_written) {
    return report_written ? ScreenEnd::colours_and_cursor : ScreenEnd::last_frame;
}
