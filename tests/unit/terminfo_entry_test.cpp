// The program's reader of compiled terminfo entries against ncurses' own terminfo
// library, on the entries of this system's database: both must tell the same facts.
#include "services/terminfo_entry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Last: it defines capability names such as `lines` and `columns` as macros.
#include <term.h>

namespace {

std::vector<std::uint8_t> entry_bytes(const std::string& name) {
    for (const char* folder : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        std::ifstream file(std::string(folder) + "/" + name[0] + "/" + name, std::ios::binary);
        if (file) return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
    }
    return {};
}

TerminalDescription as_the_library_reads_it(const std::string& name) {
    TerminalDescription description;
    int found = 0;
    if (setupterm(name.c_str(), -1, &found) != 0 || found != 1) return description;
    description.described = true;
    description.background_colour_erase = tigetflag("bce") > 0;
    description.colours = tigetnum("colors") >= 0 ? tigetnum("colors") : -1;
    const char* rgb_foreground = tigetstr("setrgbf");
    const bool has_rgb_foreground =
        rgb_foreground != nullptr && rgb_foreground != reinterpret_cast<const char*>(-1);
    const char* rgb_string = tigetstr("RGB");
    description.direct_colour =
        tigetflag("RGB") > 0 || tigetnum("RGB") > 0 || has_rgb_foreground ||
        (rgb_string != nullptr && rgb_string != reinterpret_cast<const char*>(-1));
    del_curterm(cur_term);
    return description;
}

// Entries of every kind the program meets: xterm's, the multiplexers', the emulators',
// direct colour, 32-bit numbers, the Linux console, and old ones without colour.
const char* const ENTRIES[] = {
    "xterm",
    "xterm-256color",
    "xterm-direct",
    "xterm-16color",
    "screen",
    "screen-256color",
    "screen.xterm-256color",
    "tmux-256color",
    "rxvt-unicode",
    "rxvt-unicode-256color",
    "st-256color",
    "st-direct",
    "linux",
    "vt100",
    "vt220",
    "ansi",
    "konsole-direct",
    "alacritty",
    "kitty",
    "dumb",
};

}  // namespace

TEST(TerminfoEntry, TellsWhatNcursesTellsForEveryEntryOfTheSystem) {
    int compared = 0;
    for (const char* name : ENTRIES) {
        const std::vector<std::uint8_t> bytes = entry_bytes(name);
        if (bytes.empty()) continue;  // not installed here
        const TerminalDescription ours = parse_terminfo_entry(bytes.data(), bytes.size());
        const TerminalDescription theirs = as_the_library_reads_it(name);
        EXPECT_TRUE(ours.described) << name;
        EXPECT_EQ(ours.background_colour_erase, theirs.background_colour_erase) << name;
        EXPECT_EQ(ours.colours, theirs.colours) << name;
        EXPECT_EQ(ours.direct_colour, theirs.direct_colour) << name;
        ++compared;
    }
    // The test packages bring ncurses-term: most of the list is there.
    EXPECT_GE(compared, 15);
}

TEST(TerminfoEntry, ACutOrBrokenEntryIsNoDescriptionAndNeverReadPast) {
    const std::vector<std::uint8_t> whole = entry_bytes("xterm-direct");
    ASSERT_FALSE(whole.empty());
    // Every cut: the reader stays inside the bytes it is given (the sanitizer build
    // watches), and a cut before the end of the standard sections describes nothing.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
        const TerminalDescription description = parse_terminfo_entry(cut.data(), cut.size());
        if (size < 12) {
            EXPECT_FALSE(description.described) << size;
        }
    }
    std::vector<std::uint8_t> wrong_magic = whole;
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
