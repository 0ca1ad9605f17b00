// Where the entries are looked for, in ncurses' order: $TERMINFO, ~/.terminfo, each folder
// of $TERMINFO_DIRS (an empty one standing for the system's), then the system's folders;
// in each, the entry's file is under its name's first letter (or that letter's code in
// hexadecimal). The entry is read into storage of its own size: nothing is allocated,
// and nothing of curses is loaded, which keeps the start-up and the memory of a program
// that needs three facts from it as small as the program itself.
#include "services/console_terminfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/terminfo_entry.h"

namespace {

constexpr const char* SYSTEM_FOLDERS[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
constexpr std::size_t PATH_ROOM = 4096;

struct EntryFile {
    std::uint8_t bytes[TERMINFO_ENTRY_MAX_BYTES];
    std::size_t size = 0;
};

EntryFile entry;

// Reads the file whole into `entry`; false when it is not there or is larger than an
// entry can be.
bool read_entry_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    entry.size = 0;
    for (;;) {
        if (entry.size == sizeof entry.bytes) {
            close(fd);
            return false;
        }
        const ssize_t got = read(fd, entry.bytes + entry.size, sizeof entry.bytes - entry.size);
        if (got > 0) {
            entry.size += static_cast<std::size_t>(got);
            continue;
        }
        close(fd);
        return got == 0;
    }
}

bool found_at(const char* path, int length, TerminalDescription& description) {
    if (length <= 0 || static_cast<std::size_t>(length) >= PATH_ROOM) return false;
    if (!read_entry_file(path)) return false;
    description = parse_terminfo_entry(entry.bytes, entry.size);
    return description.described;
}

// The entry's file under its name's first letter, or under that letter's code in
// hexadecimal.
bool found_in(const char* folder, std::size_t folder_length, const char* term,
              TerminalDescription& description) {
    if (folder_length == 0) return false;
    const int width = static_cast<int>(folder_length);
    char path[PATH_ROOM];
    int length = std::snprintf(path, sizeof path, "%.*s/%c/%s", width, folder, term[0], term);
    if (found_at(path, length, description)) return true;
    length = std::snprintf(path, sizeof path, "%.*s/%02x/%s", width, folder,
                           static_cast<unsigned char>(term[0]), term);
    return found_at(path, length, description);
}

bool found_in_system_folders(const char* term, TerminalDescription& description) {
    for (const char* folder : SYSTEM_FOLDERS)
        if (found_in(folder, std::strlen(folder), term, description)) return true;
    return false;
}

}  // namespace

TerminalDescription read_terminal_description(const char* term) {
    TerminalDescription description;
    if (!is_terminfo_name(term)) return description;
    if (const char* folder = std::getenv("TERMINFO"); folder != nullptr && folder[0] != '\0')
        if (found_in(folder, std::strlen(folder), term, description)) return description;
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        char folder[PATH_ROOM];
        const int length = std::snprintf(folder, sizeof folder, "%s/.terminfo", home);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof folder &&
            found_in(folder, static_cast<std::size_t>(length), term, description))
            return description;
    }
    if (const char* folders = std::getenv("TERMINFO_DIRS"); folders != nullptr) {
        for (const char* start = folders;;) {
            const char* end = std::strchr(start, ':');
            const std::size_t length =
                end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
            if (length == 0 ? found_in_system_folders(term, description)
                            : found_in(start, length, term, description))
                return description;
            if (end == nullptr) break;
            start = end + 1;
        }
    }
    found_in_system_folders(term, description);
    return description;
}
