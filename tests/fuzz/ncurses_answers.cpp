// Asks ncurses' terminfo library about terminal names for the entry reader's fuzz target,
// built without the target's sanitizers so that each question is cheap. Each name is asked
// in a process of its own: the library crashes on some broken extended sections (a name
// it could not read is a null pointer it compares), and a crash ends only that question,
// after the answers it gave before it. Its complaints about corrupt entries go nowhere.
#include "ncurses_answers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
// Last: it defines capability names as macros.
#include "ncurses_reference.h"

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
    }
    _exit(0);
}

}  // namespace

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
