// A console for tests: keys come from a script, redirected output is recorded, and the
// end of the program unwinds back to the test instead of ending the process.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "services/console.h"

struct ProgramEnded {
    int status;
};

struct ScriptedConsole {
    ConsoleModes modes;
    std::vector<KeyText> keys;  // the key of each keyboard poll, oldest first
    std::string input;          // redirected standard input
    std::size_t input_read = 0;
    long poll_limit = 1'000'000;  // a run still polling past this ends with POLL_LIMIT_STATUS
    long polls = 0;
    std::string output;   // redirected standard output
    std::string reports;  // what the fatal stop wrote
    int key_waits = 0;
    bool output_committed = false;
};

inline constexpr int POLL_LIMIT_STATUS = -1;

// Sets the modes console_start will report and forgets everything else.
ScriptedConsole& reset_scripted_console(ConsoleModes modes);
ScriptedConsole& scripted_console();

// Runs `section` until the program ends in it; INT_MIN if it returned instead.
template <typename Section>
int run_until_end(Section section) {
    try {
        section();
    } catch (const ProgramEnded& end) {
        return end.status;
    }
    return INT_MIN;
}
