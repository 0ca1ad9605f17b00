// Asks ncurses' terminfo library about terminal names for the entry reader's fuzz target.
// Each name is asked in a process of its own: the library crashes on some broken extended
// sections (a name it could not read is a null pointer it compares) and reads past its own
// memory on others (AddressSanitizer, built in, ends the process there), and either ends
// only that question, after the answers it gave before it. Its complaints about corrupt
// entries, and the sanitizer's reports, go nowhere.
#include "ncurses_answers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string_view>
// Last: it defines capability names as macros.
#include "ncurses_reference.h"

// tparm's own reading of a string, before it works it out: the number of the highest %p
// (0 for the termcap manner), and the parameters it takes for strings.
extern "C" int _nc_tparm_analyze(TERMINAL* terminal, const char* string, char** is_a_string,
                                 int* highest_parameter);

namespace {

void send(const NcursesMessage& message) {
    if (write(STDOUT_FILENO, &message, sizeof message) != sizeof message) _exit(1);
}

[[noreturn]] void answer(const char* name) {
    NcursesMessage message{NcursesMessage::standard, {}};
    if (ncurses_sets_up(name)) ncurses_standard_facts(message.description);
    send(message);
    if (message.description.described) {
        message.kind = NcursesMessage::direct;
        message.description.direct_colour = ncurses_direct_colour();
        send(message);
        // Last: tparm may crash on a broken string, and this ends only what follows.
        for (std::size_t i = 0; i < std::size(EXPANSION_PROBES); ++i) {
            const ExpansionProbe& probe = EXPANSION_PROBES[i];
            if (!has_string(message.description, probe.which)) continue;
            const std::string_view string = string_of(message.description, probe.which);
            char capability[TERMINAL_STRINGS_ROOM + 1] = {};
            string.copy(capability, string.size());
            char* is_a_string[9] = {};  // one for each of tparm's parameters
            int highest_parameter = 0;
            _nc_tparm_analyze(cur_term, capability, is_a_string, &highest_parameter);
            const char* result =
                tparm(capability, static_cast<long>(probe.parameters[0]),
                      static_cast<long>(probe.parameters[1]), 0L, 0L, 0L, 0L, 0L, 0L, 0L);
            if (result == nullptr || std::strlen(result) >= EXPANSION_ROOM) continue;
            message.kind = NcursesMessage::expanded;
            message.probe = i;
            message.termcap_manner = highest_parameter == 0;
            message.takes_a_string = false;
            for (const char* parameter : is_a_string)
                message.takes_a_string = message.takes_a_string || parameter != nullptr;
            message.size = std::strlen(result);
            std::memcpy(message.bytes, result, message.size);
            send(message);
        }
    }
    _exit(0);
}

}  // namespace

// In the checked build a fault of the library ends its process quickly: no leak check of
// what the library keeps, no symbols looked up for a report nobody reads.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:symbolize=0:print_summary=0";
}

int main() {
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere < 0 || dup2(nowhere, STDERR_FILENO) < 0) return 1;
    char name[NCURSES_NAME_ROOM];
    for (std::size_t length; read(STDIN_FILENO, &length, sizeof length) == sizeof length;) {
        if (length >= sizeof name ||
            read(STDIN_FILENO, name, length) != static_cast<ssize_t>(length))
            return 1;
        name[length] = '\0';
        const pid_t asking = fork();
        if (asking < 0) return 1;
        if (asking == 0) answer(name);
        int status = 0;
        waitpid(asking, &status, 0);
        send(NcursesMessage{NcursesMessage::end, {}});
    }
    return 0;
}
