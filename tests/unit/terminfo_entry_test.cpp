// The program's search for a terminal's entry and its reader of compiled entries, held to
// ncurses' own terminfo library: the entries of this system's database, real entries
// broken in the ways a differential fuzz run found the two to disagree, and the search
// going on past a place that holds no usable entry.
#include "services/terminfo_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "services/console/terminfo.h"
#include "terminfo_entries.h"
// Last: it defines capability names such as `lines` and `columns` as macros.
#include "ncurses_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes system_entry(const std::string& name) {
    for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::ifstream file(std::string(folder) + "/" + name[0] + "/" + name, std::ios::binary);
        if (file) return Bytes(std::istreambuf_iterator<char>(file), {});
    }
    return {};
}

// TERMINFO pointing at a database of the test's own, HOME and TERMINFO_DIRS at an empty
// folder, for the life of the object; the search ends in the system's folders as always.
class PrivateDatabase {
   public:
    PrivateDatabase() {
        char folder[] = "/tmp/lamp-terminfo-test.XXXXXX";
        root_ = mkdtemp(folder);
        mkdir((root_ + "/db").c_str(), 0700);
        mkdir((root_ + "/empty").c_str(), 0700);
        for (const char* name : {"TERMINFO", "HOME", "TERMINFO_DIRS"}) {
            const char* value = getenv(name);
            saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        }
        setenv("TERMINFO", (root_ + "/db").c_str(), 1);
        setenv("HOME", (root_ + "/empty").c_str(), 1);
        setenv("TERMINFO_DIRS", (root_ + "/empty").c_str(), 1);
    }
    ~PrivateDatabase() {
        for (const std::string& path : made_) {
            unlink(path.c_str());
            rmdir(path.c_str());
        }
        for (const char* leaf : {"/db", "/empty", ""}) rmdir((root_ + leaf).c_str());
        for (const Saved& variable : saved_) {
            if (variable.set)
                setenv(variable.name, variable.value.c_str(), 1);
            else
                unsetenv(variable.name);
        }
    }
    // The path the entry `name` has in this database, its letter's folder made.
    std::string place(const std::string& name) {
        const std::string folder = root_ + "/db/" + name[0];
        if (mkdir(folder.c_str(), 0700) == 0) made_.insert(made_.begin(), folder);
        made_.insert(made_.begin(), folder + "/" + name);
        return folder + "/" + name;
    }
    void put(const std::string& name, const Bytes& bytes) {
        std::ofstream(place(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }

   private:
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::string root_;
    std::vector<Saved> saved_;
    std::vector<std::string> made_;
};

void expect_same(const TerminalDescription& ours, const TerminalDescription& theirs,
                 const std::string& what) {
    EXPECT_EQ(ours.described, theirs.described) << what;
    if (!ours.described || !theirs.described) return;
    EXPECT_EQ(ours.background_colour_erase, theirs.background_colour_erase) << what;
    EXPECT_EQ(ours.colours, theirs.colours) << what;
    EXPECT_EQ(ours.direct_colour, theirs.direct_colour) << what;
    EXPECT_EQ(ours.wraps_at_right_margin, theirs.wraps_at_right_margin) << what;
    for (std::size_t i = 0; i < TERMINAL_STRING_COUNT; ++i) {
        const auto which = static_cast<TerminalString>(i);
        EXPECT_EQ(has_string(ours, which), has_string(theirs, which))
            << what << ": " << TERMINAL_STRING_NAMES[i];
        EXPECT_EQ(string_of(ours, which), string_of(theirs, which))
            << what << ": " << TERMINAL_STRING_NAMES[i];
    }
}

// Where the sections of a compiled entry start, read from its headers, so that an edit
// can name what it changes.
struct Layout {
    std::size_t number_width = 2;
    std::size_t flags = 0;           // the standard flags
    std::size_t string_offsets = 0;  // the standard strings' offsets
    std::size_t extended = 0;        // the extended header
    std::size_t extended_flags = 0;
    std::size_t extended_string_offsets = 0;
    std::size_t extended_names = 0;  // the names' offsets
    std::size_t extended_table = 0;
};

int short_at(const Bytes& bytes, std::size_t at) {
    return static_cast<std::int16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void set_short(Bytes& bytes, std::size_t at, int value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

std::size_t even(std::size_t at) {
    return at + at % 2;
}

Layout layout_of(const Bytes& bytes) {
    Layout layout;
    layout.number_width = short_at(bytes, 0) == 01036 ? 4 : 2;
    const auto count = [&](std::size_t field) {
        return static_cast<std::size_t>(short_at(bytes, 2 * field));
    };
    layout.flags = 12 + count(1);
    layout.string_offsets = even(layout.flags + count(2)) + count(3) * layout.number_width;
    layout.extended = even(layout.string_offsets + 2 * count(4) + count(5));
    if (layout.extended + 10 > bytes.size()) return layout;
    const auto extended_count = [&](std::size_t field) {
        return static_cast<std::size_t>(short_at(bytes, layout.extended + 2 * field));
    };
    layout.extended_flags = layout.extended + 10;
    layout.extended_string_offsets =
        even(layout.extended_flags + extended_count(0)) + extended_count(1) * layout.number_width;
    layout.extended_names = layout.extended_string_offsets + 2 * extended_count(2);
    layout.extended_table =
        layout.extended_names + 2 * (extended_count(0) + extended_count(1) + extended_count(2));
    return layout;
}

// More standard flags: `count` zero bytes after the last (an even number keeps the
// alignment of what follows).
void add_flags(Bytes& bytes, std::size_t count) {
    const Layout layout = layout_of(bytes);
    const int flags = short_at(bytes, 4);
    bytes.insert(bytes.begin() + static_cast<long>(layout.flags) + flags, count, 0);
    set_short(bytes, 4, flags + static_cast<int>(count));
}

// The names section made `size` bytes long (a NUL last).
void set_names(Bytes& bytes, int size) {
    const int names = short_at(bytes, 2);
    bytes.erase(bytes.begin() + 12, bytes.begin() + 12 + names);
    Bytes replacement(static_cast<std::size_t>(size), 'a');
    replacement.back() = '\0';
    bytes.insert(bytes.begin() + 12, replacement.begin(), replacement.end());
    set_short(bytes, 2, size);
}

// Standard string offsets up to `count`, the new ones absent.
void grow_strings_to(Bytes& bytes, int count) {
    const Layout layout = layout_of(bytes);
    const int strings = short_at(bytes, 8);
    bytes.insert(bytes.begin() + static_cast<long>(layout.string_offsets) + 2 * strings,
                 2 * static_cast<std::size_t>(count - strings), 0xFF);
    set_short(bytes, 8, count);
}

// The extended capability `index` (flags, numbers, then strings) renamed to `name`,
// written at the end of the extended table.
void rename_extended(Bytes& bytes, int index, const char* name) {
    const Layout layout = layout_of(bytes);
    // The names are offsets from the end of the string values: the sum of their lengths.
    int values = 0;
    for (int i = 0; i < short_at(bytes, layout.extended + 4); ++i) {
        const int offset = short_at(bytes, layout.extended_string_offsets + 2 * i);
        if (offset >= 0)
            values += static_cast<int>(std::strlen(reinterpret_cast<const char*>(bytes.data()) +
                                                   layout.extended_table + offset)) +
                      1;
    }
    const int table = short_at(bytes, layout.extended + 8);
    set_short(bytes, layout.extended_names + 2 * static_cast<std::size_t>(index), table - values);
    bytes.insert(bytes.end(), name, name + std::strlen(name) + 1);
    set_short(bytes, layout.extended + 8, table + static_cast<int>(std::strlen(name)) + 1);
}

struct BrokenEntry {
    const char* entry;
    const char* edit;
    bool ncurses_describes;  // what ncurses makes of it, so that the edit is known to matter
    std::function<void(Bytes&)> apply;
};

const std::vector<BrokenEntry>& broken_entries() {
    static const std::vector<BrokenEntry> cases = {
        {"xterm-direct", "cut at 2,600 bytes", false, [](Bytes& b) { b.resize(2600); }},
        {"xterm", "its last byte cut", false, [](Bytes& b) { b.pop_back(); }},
        {"xterm", "the extended section's item count negative", false,
         [](Bytes& b) { set_short(b, layout_of(b).extended + 6, -1); }},
        {"vt100", "an extended header that counts a flag the file does not hold", false,
         [](Bytes& b) {
             b.insert(b.end(), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         }},
        {"vt100", "an extended header of negative counts and nothing else", true,
         [](Bytes& b) { b.insert(b.end(), 10, 0xFF); }},
        {"vt100", "2,048 string offsets in the 16-bit format", false,
         [](Bytes& b) { grow_strings_to(b, 2048); }},
        {"vt100", "2,047 string offsets in the 16-bit format", true,
         [](Bytes& b) { grow_strings_to(b, 2047); }},
        {"xterm-direct", "2,048 string offsets in the 32-bit format, no extended section", true,
         [](Bytes& b) {
             b.resize(layout_of(b).extended);
             grow_strings_to(b, 2048);
         }},
        {"xterm", "2,000 more extended flags: 2,048 offsets and names or more", false,
         [](Bytes& b) {
             const std::size_t at = layout_of(b).extended;
             set_short(b, at, short_at(b, at) + 2000);
             b.insert(b.end(), 6010, 0);
         }},
        {"xterm", "an extended table of 4,096 items in the 16-bit format", false,
         [](Bytes& b) { set_short(b, layout_of(b).extended + 6, 4096); }},
        {"xterm", "an extended table of 4,096 bytes in the 16-bit format", false,
         [](Bytes& b) {
             const std::size_t at = layout_of(b).extended + 8;
             b.resize(b.size() + static_cast<std::size_t>(4096 - short_at(b, at)), 0);
             set_short(b, at, 4096);
         }},
        // ncurses reads 512 bytes of the names and the sections after from there on.
        {"xterm", "names of 513 bytes", false, [](Bytes& b) { set_names(b, 513); }},
        {"vt100", "names of 520 bytes", true, [](Bytes& b) { set_names(b, 520); }},
        {"vt100", "no capabilities and names cut by the end of the file", true,
         [](Bytes& b) {
             for (std::size_t field : {2, 3, 4}) set_short(b, 2 * field, 0);
             b.resize(12 + 7);
         }},
        {"vt100", "no strings, and a table size the file does not hold", true,
         [](Bytes& b) {
             set_short(b, 8, 0);
             b.resize(layout_of(b).string_offsets);
         }},
        {"xterm", "more standard flags than ncurses knows", true,
         [](Bytes& b) { add_flags(b, 20); }},
        {"xterm", "generic (gn)", false, [](Bytes& b) { b[layout_of(b).flags + 6] = 1; }},
        {"xterm", "hard-copy (hc)", false, [](Bytes& b) { b[layout_of(b).flags + 7] = 1; }},
        {"xterm", "bce 2, not 1", true, [](Bytes& b) { b[layout_of(b).flags + 28] = 2; }},
        {"xterm", "40,000 bytes long, zeros after the entry", true,
         [](Bytes& b) { b.resize(40000, 0); }},
        {"xterm-direct", "grown to 32,769 bytes, the most ncurses reads", true,
         [](Bytes& b) { add_flags(b, 32769 - b.size()); }},
        {"xterm-direct", "grown to 32,771 bytes", false,
         [](Bytes& b) { add_flags(b, 32771 - b.size()); }},
        // The names follow the string values, at the sum of their lengths: with two
        // strings at one offset that is not where the last value ends.
        {"xterm-direct", "two extended strings at one offset", true,
         [](Bytes& b) {
             const Layout layout = layout_of(b);
             std::vector<int> present;
             for (int i = 0; i < short_at(b, layout.extended + 4); ++i)
                 if (short_at(b, layout.extended_string_offsets + 2 * i) >= 0) present.push_back(i);
             set_short(b, layout.extended_string_offsets + 2 * present[5],
                       short_at(b, layout.extended_string_offsets + 2 * present[0]));
         }},
        // ncurses takes a string whose NUL is not in the table as no string, and counts
        // nothing for it before the names: RGB is still found.
        {"xterm-direct", "one more extended string, its NUL not in the table", true,
         [](Bytes& b) {
             const Layout layout = layout_of(b);
             const int table = short_at(b, layout.extended + 8);
             b.insert(b.end(), {'y', 'y', 'y', 'y'});
             set_short(b, layout.extended + 8, table + 4);
             const int first_name = short_at(b, layout.extended_names);
             b.insert(b.begin() + static_cast<long>(layout.extended_table),
                      {static_cast<std::uint8_t>(first_name & 0xFF),
                       static_cast<std::uint8_t>(first_name >> 8)});
             b.insert(
                 b.begin() + static_cast<long>(layout.extended_names),
                 {static_cast<std::uint8_t>(table & 0xFF), static_cast<std::uint8_t>(table >> 8)});
             set_short(b, layout.extended + 4, short_at(b, layout.extended + 4) + 1);
         }},
        // Extended flag 1 of xterm-direct is RGB, flag 0 (AX) is set.
        {"xterm-direct", "RGB renamed setrgbf, a flag and not a string", true,
         [](Bytes& b) { rename_extended(b, 1, "setrgbf"); }},
        {"xterm-direct", "two RGB flags, the first not set", true,
         [](Bytes& b) {
             const Layout layout = layout_of(b);
             set_short(b, layout.extended_names, short_at(b, layout.extended_names + 2));
             b[layout.extended_flags] = 0;
         }},
    };
    return cases;
}

}  // namespace

// setupterm keeps what it allocated for an entry it refuses (generic, hard-copy), with no
// way to hand it back: that is the library's, and the leak check of the sanitizer build
// leaves it alone.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libtinfo.so\n";
}

TEST(TerminfoEntry, TellsWhatNcursesTellsForEveryEntryOfTheSystem) {
    int compared = 0;
    for (const char* name : TERMINFO_ENTRIES) {
        const Bytes bytes = system_entry(name);
        if (bytes.empty()) continue;  // not installed here
        const TerminalDescription ours = parse_terminfo_entry(bytes.data(), bytes.size());
        EXPECT_TRUE(ours.described) << name;
        expect_same(ours, as_ncurses_reads_it(name), name);
        ++compared;
    }
    // The test packages bring ncurses-term: most of the list is there.
    EXPECT_GE(compared, 15);
}

TEST(TerminfoEntry, ReadsABrokenEntryAsNcursesDoes) {
    PrivateDatabase database;
    int serial = 0;
    for (const BrokenEntry& broken : broken_entries()) {
        Bytes bytes = system_entry(broken.entry);
        ASSERT_FALSE(bytes.empty()) << broken.entry;
        broken.apply(bytes);
        // A name of its own for each: the system has no such entry to fall back on.
        const std::string name = "zbroken" + std::to_string(++serial);
        database.put(name, bytes);
        const std::string what = std::string(broken.entry) + ", " + broken.edit;
        const TerminalDescription theirs = as_ncurses_reads_it(name.c_str());
        ASSERT_EQ(theirs.described, broken.ncurses_describes) << what << ": ncurses changed?";
        expect_same(read_terminal_description(name.c_str()), theirs, what);
        // The reader alone, from bytes in memory, says the same.
        expect_same(parse_terminfo_entry(bytes.data(), bytes.size()), theirs, what + " (bytes)");
    }
}

TEST(TerminfoEntry, ASearchGoesOnPastWhatIsNoEntryAndStopsAtARefusedOne) {
    const std::string name = "xterm-direct";
    Bytes cut = system_entry(name);
    ASSERT_FALSE(cut.empty());
    cut.resize(2600);
    Bytes generic = system_entry(name);
    generic[layout_of(generic).flags + 6] = 1;
    struct Place {
        const char* what;
        std::function<void(const std::string& path)> make;
    };
    const auto write = [](const Bytes& bytes) {
        return [bytes](const std::string& path) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<long>(bytes.size()));
        };
    };
    const Place places[] = {
        {"an entry cut short", write(cut)},
        {"an empty file", write({})},
        {"a folder", [](const std::string& path) { mkdir(path.c_str(), 0700); }},
        {"a link to /dev/null",
         [](const std::string& path) { ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); }},
        {"a generic entry (gn): refused, not passed over", write(generic)},
    };
    for (const Place& place : places) {
        PrivateDatabase database;
        place.make(database.place(name));
        expect_same(read_terminal_description(name.c_str()), as_ncurses_reads_it(name.c_str()),
                    place.what);
    }
    // The example of the cut entry, spelt out: ncurses passes over it to the system's.
    PrivateDatabase database;
    database.put(name, cut);
    const TerminalDescription found = read_terminal_description(name.c_str());
    EXPECT_TRUE(found.described && found.direct_colour);
}

TEST(TerminfoEntry, ReadsEveryCutOfAnEntryAsNcursesDoes) {
    const Bytes whole = system_entry("xterm-direct");
    ASSERT_FALSE(whole.empty());
    PrivateDatabase database;
    int described = 0;
    for (std::size_t size = 0; size < whole.size(); ++size) {
        // Each in storage of exactly its size: the sanitizer build watches the reader
        // stay inside it.
        const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(size));
        const std::string name = "zcut" + std::to_string(size);
        database.put(name, cut);
        const TerminalDescription theirs = as_ncurses_reads_it(name.c_str());
        expect_same(parse_terminfo_entry(cut.data(), cut.size()), theirs,
                    "cut at " + std::to_string(size));
        described += theirs.described ? 1 : 0;
    }
    // Cut where its standard sections end, an entry is whole without its extended part.
    EXPECT_GE(described, 1);
    Bytes wrong_magic = whole;
    wrong_magic[0] ^= 0xFF;
    EXPECT_FALSE(parse_terminfo_entry(wrong_magic.data(), wrong_magic.size()).described);
}

TEST(TerminfoEntry, ANameIsNeverAPath) {
    EXPECT_TRUE(is_terminfo_name("xterm-256color"));
    EXPECT_FALSE(is_terminfo_name(nullptr));
    EXPECT_FALSE(is_terminfo_name(""));
    EXPECT_FALSE(is_terminfo_name("../../etc/passwd"));
    EXPECT_FALSE(is_terminfo_name("x/y"));
}

// Where the search differs from a plain reading of the manual, this system's ncurses is
// the reference: each case is a database a user can make, with what setupterm (and so
// tput) finds in it; the reader must find the same entry.
TEST(TerminfoEntry, TheSearchGoesWhereThisSystemsNcursesGoes) {
    const Bytes linux_entry = system_entry("linux");
    const Bytes xterm_entry = system_entry("xterm");
    ASSERT_FALSE(linux_entry.empty());
    ASSERT_FALSE(xterm_entry.empty());
    Bytes linux_256 = linux_entry;
    const Layout layout = layout_of(linux_256);
    set_short(linux_256, even(layout.flags + short_at(linux_256, 4)) + 13 * layout.number_width,
              256);
    const auto write = [](const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    };
    struct Case {
        const char* what;
        const char* term;
        std::function<void(const std::string& root)> make;  // the database, and its variables
        int colours;                                        // what ncurses finds; 0: nothing
    };
    const Case cases[] = {
        {"an empty TERMINFO_DIRS component is /etc/terminfo alone, not every system folder",
         "linux",
         [&](const std::string& root) {
             mkdir((root + "/l").c_str(), 0700);
             write(root + "/l/linux", linux_256);
             setenv("TERMINFO_DIRS", (":" + root).c_str(), 1);
         },
         256},
        {"an entry only under its letter's code in hexadecimal is not found", "advhex",
         [&](const std::string& root) {
             mkdir((root + "/61").c_str(), 0700);
             write(root + "/61/advhex", xterm_entry);
             setenv("TERMINFO", root.c_str(), 1);
         },
         0},
        {"a damaged entry under its letter: the search goes on past the hexadecimal folder",
         "xterm-256color",
         [&](const std::string& root) {
             mkdir((root + "/x").c_str(), 0700);
             mkdir((root + "/78").c_str(), 0700);
             write(root + "/x/xterm-256color",
                   Bytes(xterm_entry.begin(), xterm_entry.begin() + 20));
             write(root + "/78/xterm-256color", xterm_entry);
             setenv("TERMINFO", root.c_str(), 1);
         },
         256},
        {"a name with a colon is refused", "adv:colon",
         [&](const std::string& root) {
             mkdir((root + "/a").c_str(), 0700);
             write(root + "/a/adv:colon", xterm_entry);
             setenv("TERMINFO", root.c_str(), 1);
         },
         0},
    };
    for (const Case& c : cases) {
        PrivateDatabase database;
        char folder[] = "/tmp/lamp-terminfo-search.XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        c.make(folder);
        const TerminalDescription theirs = as_ncurses_reads_it(c.term);
        ASSERT_EQ(theirs.described ? theirs.colours : 0, c.colours)
            << c.what << ": ncurses changed?";
        expect_same(read_terminal_description(c.term), theirs, c.what);
        const std::string remove = std::string("rm -rf ") + folder;
        ASSERT_EQ(std::system(remove.c_str()), 0);
    }
}
