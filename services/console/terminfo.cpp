// Where the entries are looked for, in ncurses' order: $TERMINFO, ~/.terminfo, each folder
// of $TERMINFO_DIRS (an empty one standing for /etc/terminfo, the library's own default),
// then the system's folders; in each, the entry's file is under its name's first letter.
// This system's ncurses never looks under the letter's code in hexadecimal (the folders
// of a database made on a file system that ignores case), so neither does the program. A place
// whose file is missing or damaged is passed over, as ncurses passes over it, and so is one that is
// not a regular file (where ncurses would wait on a FIFO); an entry ncurses refuses ends the search
// without a description. The entry is read into storage of its own size: nothing is allocated, and
// nothing of curses is loaded, not even for its parameter language, which keeps the start-up
// and the memory of a program that needs a few facts and strings from it as small as the
// program itself.
#include "services/console/terminfo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "services/terminfo_entry.h"

namespace {

constexpr const char* SYSTEM_FOLDERS[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
constexpr const char* EMPTY_COMPONENT_FOLDER = "/etc/terminfo";
constexpr std::size_t PATH_ROOM = 4096;

struct EntryFile {
    std::uint8_t bytes[TERMINFO_ENTRY_MAX_BYTES];
    std::size_t size = 0;
};

EntryFile entry;

// What one place of the search holds for the name.
enum class Place {
    nothing,      // no entry here: the search goes on
    found,        // an entry ncurses would take or refuse: the search ends here
    interrupted,  // a signal came during an open or a read: the search ends, undescribed
};

// Reads the file into `entry`, at most as much as ncurses reads. Only a regular file can
// hold an entry: a FIFO, a terminal or another device in its place (a link to /dev/tty,
// say) would block the start or take what is typed, so it is opened without blocking,
// looked at, and passed over.
Place read_entry_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == EINTR ? Place::interrupted : Place::nothing;
    struct stat file {};
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        close(fd);
        return Place::nothing;
    }
    entry.size = 0;
    for (;;) {
        const ssize_t got = read(fd, entry.bytes + entry.size, sizeof entry.bytes - entry.size);
        if (got > 0) {
            entry.size += static_cast<std::size_t>(got);
            if (entry.size < sizeof entry.bytes) continue;
        }
        const int error = got < 0 ? errno : 0;
        close(fd);
        if (error == EINTR) return Place::interrupted;
        return got < 0 ? Place::nothing : Place::found;
    }
}

Place look_at(const char* path, int length, TerminalDescription& description) {
    if (length <= 0 || static_cast<std::size_t>(length) >= PATH_ROOM) return Place::nothing;
    const Place place = read_entry_file(path);
    if (place != Place::found) return place;
    const TerminfoEntry read = read_terminfo_entry(entry.bytes, entry.size);
    if (read.form == EntryForm::broken) return Place::nothing;
    description = read.description;
    return Place::found;
}

// The entry's file under its name's first letter.
Place look_in(const char* folder, std::size_t folder_length, const char* term,
              TerminalDescription& description) {
    if (folder_length == 0) return Place::nothing;
    const int width = static_cast<int>(folder_length);
    char path[PATH_ROOM];
    const int length = std::snprintf(path, sizeof path, "%.*s/%c/%s", width, folder, term[0], term);
    return look_at(path, length, description);
}

Place look_in_system_folders(const char* term, TerminalDescription& description) {
    for (const char* folder : SYSTEM_FOLDERS) {
        const Place place = look_in(folder, std::strlen(folder), term, description);
        if (place != Place::nothing) return place;
    }
    return Place::nothing;
}

// The places in their order, until one ends the search.
Place search(const char* term, TerminalDescription& description) {
    if (const char* folder = std::getenv("TERMINFO"); folder != nullptr && folder[0] != '\0') {
        const Place place = look_in(folder, std::strlen(folder), term, description);
        if (place != Place::nothing) return place;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        char folder[PATH_ROOM];
        const int length = std::snprintf(folder, sizeof folder, "%s/.terminfo", home);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof folder) {
            const Place place =
                look_in(folder, static_cast<std::size_t>(length), term, description);
            if (place != Place::nothing) return place;
        }
    }
    if (const char* folders = std::getenv("TERMINFO_DIRS"); folders != nullptr) {
        // A folder that held nothing the first time holds nothing the next: the empty
        // components after the first (a TERMINFO_DIRS grown by "$TERMINFO_DIRS:" again and
        // again) cost nothing.
        bool default_folder_seen = false;
        for (const char* start = folders;;) {
            const char* end = std::strchr(start, ':');
            std::size_t length =
                end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
            const char* folder = start;
            if (length == 0 && !default_folder_seen) {
                default_folder_seen = true;
                folder = EMPTY_COMPONENT_FOLDER;
                length = std::strlen(folder);
            }
            const Place place = look_in(folder, length, term, description);
            if (place != Place::nothing) return place;
            if (end == nullptr) break;
            start = end + 1;
        }
    }
    return look_in_system_folders(term, description);
}

}  // namespace

TerminalDescription read_terminal_description(const char* term) {
    TerminalDescription description;
    // A signal that interrupts the search (an ending one, most likely) ends it: the start
    // goes on at once to where the signal is acted on, without a description.
    if (is_terminfo_name(term) && search(term, description) != Place::found) return {};
    return description;
}
