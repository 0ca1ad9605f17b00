// Differential: any bytes, written as an entry into a private terminal database, must be
// read by the program's search and reader exactly as ncurses' terminfo library reads
// them: described or refused alike, and when described, the same bce, colours, direct
// colour, am and strings, and those strings worked out with the parameters the program
// gives them as the library's tparm works them out. The database is the only place searched that
// can hold the entry's name: HOME and TERMINFO_DIRS point at empty folders, and each input gets a
// name of its own. The library is asked by a process of its own (ncurses_answers), a fresh copy of
// it for each input, so that nothing one input leaves in its state can answer for the next. Where
// the library crashes (it does on some broken extended sections) only what it said before the crash
// is compared; where it reads or writes past its own memory (names placed past the extended table,
// more standard strings than it knows) what it says comes from whatever lay there, and is no answer
// to hold the reader to.
//
// Run with a corpus folder that is still empty, the target first fills it with the
// system's own entries to start from.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "ncurses_answers.h"
#include "services/console/terminfo.h"
#include "services/terminfo_parameters.h"
#include "terminfo_entries.h"

namespace {

// The standard strings ncurses knows. An entry with more makes it write its extended
// strings past the room it made for them: what it then says of the entry comes from
// whatever it overwrote (or it crashes), so only whether it takes the entry is compared.
constexpr int STANDARD_STRINGS = 414;

constexpr const char* SYSTEM_FOLDERS[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

std::string root;
unsigned long serial = 0;

void remove_tree() {
    for (const char* leaf : {"/db/z", "/db", "/home", "/dirs"}) rmdir((root + leaf).c_str());
    rmdir(root.c_str());
}

bool copy_file(const std::string& from, const std::string& to) {
    FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    FILE* out = std::fopen(to.c_str(), "wb");
    char buffer[4096];
    for (std::size_t got; out != nullptr && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        std::fwrite(buffer, 1, got, out);
    std::fclose(in);
    return out != nullptr && std::fclose(out) == 0;
}

bool is_empty_folder(const char* path) {
    DIR* folder = opendir(path);
    if (folder == nullptr) return false;
    int entries = 0;
    while (const dirent* entry = readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++entries;
    closedir(folder);
    return entries == 0;
}

void seed(const char* corpus) {
    for (const char* name : TERMINFO_ENTRIES)
        for (const char* folder : SYSTEM_FOLDERS)
            if (copy_file(std::string(folder) + "/" + name[0] + "/" + name,
                          std::string(corpus) + "/" + name))
                break;
}

struct Answer {
    bool standard_known = false;  // whether it took the entry; bce, colours and strings
    bool direct_known = false;
    TerminalDescription description;
    // tparm's results, by probe; a probe it gave none for (or crashed on) is not known
    bool expanded_known[std::size(EXPANSION_PROBES)] = {};
    std::string expanded[std::size(EXPANSION_PROBES)];
    bool termcap_manner[std::size(EXPANSION_PROBES)] = {};
    bool takes_a_string[std::size(EXPANSION_PROBES)] = {};
};

// A process that asks the library (ncurses_answers, beside this target).
struct Worker {
    int requests = -1;
    int answers = -1;
};

// The quick one, and the one that checks a disagreement again under AddressSanitizer:
// where the library reads past its own memory, what it says is no answer.
Worker quick, checked;

// Started before the fuzzer has grown: each makes a copy of itself for each input.
Worker start_worker(const char* program) {
    int requests[2], answers[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0) std::abort();
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
        if (dup2(requests[0], STDIN_FILENO) < 0 || dup2(answers[1], STDOUT_FILENO) < 0) _exit(1);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(requests[0]);
    close(answers[1]);
    return Worker{requests[1], answers[0]};
}

// The fuzzer's own timer (SIGALRM, its handler set without SA_RESTART) may cut a wait short.
bool write_whole(int fd, const void* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = write(fd, static_cast<const char*>(bytes) + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool read_whole(int fd, void* bytes, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = read(fd, static_cast<char*>(bytes) + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

Answer ask(const Worker& worker, const std::string& name) {
    const std::size_t length = name.size();
    if (length >= NCURSES_NAME_ROOM) std::abort();
    if (!write_whole(worker.requests, &length, sizeof length) ||
        !write_whole(worker.requests, name.data(), length))
        std::abort();
    Answer answer;
    for (NcursesMessage message{}; read_whole(worker.answers, &message, sizeof message);) {
        if (message.kind == NcursesMessage::end) return answer;
        if (message.kind == NcursesMessage::expanded) {
            answer.expanded_known[message.probe] = true;
            answer.expanded[message.probe].assign(message.bytes, message.size);
            answer.termcap_manner[message.probe] = message.termcap_manner;
            answer.takes_a_string[message.probe] = message.takes_a_string;
            continue;
        }
        answer.description = message.description;
        (message.kind == NcursesMessage::standard ? answer.standard_known : answer.direct_known) =
            true;
    }
    std::abort();  // the worker itself went
}

// Whether the parameter language is held to tparm for `string`, as tparm took it: not where
// tparm reads it in the termcap manner (how many parameters it then pushes, and what %i does
// to them, the program does not follow), nor where it takes a parameter for a string (the
// program's are numbers), nor where the program's own leaves tparm's way (see
// terminfo_parameters.h), nor where a NUL inside it would have cut the library's copy short.
bool worked_as_tparm_works_it(std::string_view string, bool termcap_manner, bool takes_a_string) {
    if (termcap_manner || takes_a_string || string.find('\0') != std::string_view::npos)
        return false;
    // Every % is looked at, each past any printf flags, width and precision (%:-5s is a %s):
    // a code a real reading would not see only leaves a string out.
    for (std::size_t percent = 0; percent < string.size(); ++percent) {
        if (string[percent] != '%') continue;
        std::size_t at = string.find_first_not_of(":-+# .0123456789", percent + 1);
        if (at == std::string_view::npos) break;
        const char code = string[at];
        const char next = at + 1 < string.size() ? string[at + 1] : '\0';
        if (code == 's' || code == 'l') return false;
        // Only %p1 to %p9: tparm counts a string with %p0 as one of the termcap manner
        // in some places and not in others.
        if (code == 'p' && next == '0') return false;
        if ((code == 'P' || code == 'g') && next >= 'A' && next <= 'Z') return false;
    }
    return true;
}

// Bytes as C escapes, for the report of a disagreement.
std::string printable(std::string_view bytes) {
    std::string shown;
    for (const unsigned char byte : bytes) {
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown += static_cast<char>(byte);
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        shown += escape;
    }
    return shown;
}

// The first fact on which the reader and the library's answer differ; null for none.
const char* disagreement(const TerminalDescription& ours, const Answer& answer, bool more_strings) {
    if (!answer.standard_known) return nullptr;
    const TerminalDescription& theirs = answer.description;
    if (ours.described != theirs.described) return "whether the entry is described";
    if (!ours.described || more_strings) return nullptr;
    if (ours.background_colour_erase != theirs.background_colour_erase) return "bce";
    if (ours.colours != theirs.colours) return "the number of colours";
    if (answer.direct_known && ours.direct_colour != theirs.direct_colour) return "direct colour";
    if (ours.wraps_at_right_margin != theirs.wraps_at_right_margin) return "am";
    for (std::size_t i = 0; i < TERMINAL_STRING_COUNT; ++i) {
        const auto which = static_cast<TerminalString>(i);
        if (has_string(ours, which) != has_string(theirs, which) ||
            string_of(ours, which) != string_of(theirs, which))
            return "a string the program sends";
    }
    for (std::size_t i = 0; i < std::size(EXPANSION_PROBES); ++i) {
        const ExpansionProbe& probe = EXPANSION_PROBES[i];
        const std::string_view string = string_of(ours, probe.which);
        if (!answer.expanded_known[i] ||
            !worked_as_tparm_works_it(string, answer.termcap_manner[i], answer.takes_a_string[i]))
            continue;
        const TerminfoResult result = expand_parameters(string, probe.parameters, probe.count);
        const std::string_view worked = view_of(result);
        if (worked == answer.expanded[i]) continue;
        std::fprintf(stderr, "string %s, parameters %d %d\n  ours:   %s\n  tparm's: %s\n",
                     printable(string).c_str(), probe.parameters[0], probe.parameters[1],
                     printable(worked).c_str(), printable(answer.expanded[i]).c_str());
        return "a string worked out with its parameters";
    }
    return nullptr;
}

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "the reader and ncurses disagree on %s\n", what);
    // abort() skips the exit handlers; the private database goes first.
    remove_tree();
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    char folder[] = "/tmp/lamp-terminfo-fuzz.XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    for (const char* leaf : {"/db", "/db/z", "/home", "/dirs"})
        if (mkdir((root + leaf).c_str(), 0700) != 0) std::abort();
    std::atexit(remove_tree);
    setenv("TERMINFO", (root + "/db").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("TERMINFO_DIRS", (root + "/dirs").c_str(), 1);
    quick = start_worker(NCURSES_ANSWERS);
    checked = start_worker(NCURSES_ANSWERS_CHECKED);
    for (int i = 1; i < *argc; ++i)
        if ((*argv)[i][0] != '-' && is_empty_folder((*argv)[i])) seed((*argv)[i]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = "zfuzz" + std::to_string(++serial);
    const std::string path = root + "/db/z/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) ||
        close(fd) != 0)
        std::abort();
    const TerminalDescription ours = read_terminal_description(name.c_str());
    const bool more_strings =
        size >= 10 && static_cast<std::int16_t>(data[8] | (data[9] << 8)) > STANDARD_STRINGS;
    const char* differs = disagreement(ours, ask(quick, name), more_strings);
    if (differs != nullptr) differs = disagreement(ours, ask(checked, name), more_strings);
    unlink(path.c_str());
    check(differs == nullptr, differs);
    return 0;
}
