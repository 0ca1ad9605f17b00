// The parameter language and the padding held to ncurses itself: tparm for every string
// with parameters that the entries people use have (and the program sends), at the places
// and colours it sends them with; a few strings that walk the corners of the language;
// tputs for the padding of every string of those entries.
#include "services/terminfo_parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminfo_entries.h"
// Last: it defines capability names as macros.
#include "ncurses_reference.h"

namespace {

std::string ncurses_expands(const char* capability, const int (&p)[TERMINFO_PARAMETER_COUNT]) {
    const char* result =
        tparm(capability, static_cast<long>(p[0]), static_cast<long>(p[1]), static_cast<long>(p[2]),
              static_cast<long>(p[3]), static_cast<long>(p[4]), static_cast<long>(p[5]),
              static_cast<long>(p[6]), static_cast<long>(p[7]), static_cast<long>(p[8]));
    return result != nullptr ? result : "";
}

std::string padded;
int keep_byte(int byte) {
    padded += static_cast<char>(byte);
    return byte;
}

// The parameter sets the program uses (rows and columns from 0, colour numbers) and some
// it never does, negative and large.
const std::vector<std::vector<int>> PARAMETERS = {
    {0, 0}, {14, 26}, {24, 79}, {1},        {7},        {8},         {15},
    {83},   {231},    {255},    {0xFF55FF}, {-1, -300}, {100000, 9}, {3, 4, 5, 6, 7, 8, 9, 10, 11},
};

void expect_as_ncurses(const char* capability, const std::string& what) {
    for (const std::vector<int>& given : PARAMETERS) {
        int p[TERMINFO_PARAMETER_COUNT] = {};
        for (std::size_t i = 0; i < given.size(); ++i) p[i] = given[i];
        const std::string theirs = ncurses_expands(capability, p);
        const TerminfoResult ours =
            expand_parameters(capability, given.data(), static_cast<int>(given.size()));
        if (theirs.size() >= TERMINFO_RESULT_ROOM) {
            EXPECT_TRUE(ours.overflowed) << what;
            continue;
        }
        EXPECT_FALSE(ours.overflowed) << what;
        EXPECT_EQ(std::string(view_of(ours)), theirs) << what << " with " << p[0] << ", " << p[1];
    }
}

}  // namespace

TEST(TerminfoParameters, EveryEntrysParametersAsTparmWorksThem) {
    const char* names[] = {"cup", "setaf", "setab", "ich", "hpa", "vpa",   "csr",  "sgr",
                           "cuu", "cud",   "cuf",   "cub", "ech", "initc", "setf", "setb"};
    int compared = 0;
    for (const char* entry : TERMINFO_ENTRIES) {
        if (!ncurses_sets_up(entry)) continue;
        for (const char* name : names) {
            const char* value = tigetstr(name);
            if (value == nullptr || value == reinterpret_cast<const char*>(-1)) continue;
            const std::string capability = value;  // tparm's result may reuse its storage
            expect_as_ncurses(capability.c_str(), std::string(entry) + " " + name);
            ++compared;
        }
        del_curterm(cur_term);
    }
    EXPECT_GE(compared, 100);
}

TEST(TerminfoParameters, TheCornersOfTheLanguageAsTparmWorksThem) {
    ASSERT_TRUE(ncurses_sets_up("xterm"));
    const char* corners[] = {
        "%p1%d%p2%d%p1%p2%+%d",                 // the stack
        "%%%p1%c%p2%c",                         // a NUL as %c is sent as 0200
        "%p1%{8}%/%d %p1%{0}%/%d %p1%{0}%m%d",  // division by zero gives 0
        "%p1%p2%<%d%p1%p2%>%d%p1%p2%=%d%p1%!%d%p1%~%d",
        "%p1%p2%A%d%p1%p2%O%d%p1%p2%&%d%p1%p2%|%d%p1%p2%^%d%p1%p2%*%d%p1%p2%-%d",
        "%?%p1%{8}%<%t<%e%p1%{16}%<%t<<%e>>%;!",  // else-if chains
        "%?%p1%t%?%p2%tboth%eone%;%enone%;",      // nested conditionals
        "%p1%Pa%p2%Pb%gb%ga%d%d",                 // dynamic variables
        "%p1%3d|%p1%-3d|%p1%:-3d|%p1%03d|%p1%.2d|%p1%#x|%p1%X|%p1%o|%p1% d",
        "%i%p1%d;%p2%d %i%p1%d",  // %i raises the first two, once only
        "%'A'%p1%+%c%'a'%c",      // character constants
        "%{65535}%{65536}%*%d",   // overflowing arithmetic wraps as int does
        "%{2147483647}%{1}%+%d %{99999999999}%d %p1%99999999999d",
        "%d;%d%d",  // termcap manner: two parameters pushed, first on top
        "%d%+%d%s",
        // A "%p1" that is only text leaves the string in the termcap manner.
        "&%d}%55:%p1%{255}%&%d%;m",
        "=%t3%:%p1%d%d%;m%;",
        "%2.%p2{%X",
        "%'%%p1%d",
        "%{1%p1%d",
        "%'%'%p1%d",
        "%gA%p1%d",
        "%e%;%t%?",      // codes out of place
        "%z%p%P%g%{%'",  // unknown codes, and codes cut by the end
        "a%",
        "%p1%10001d",  // a width beyond tparm's limit drops the flags
        // Flags past the room of a printf format.
        "%p1%###############################x|%p1%:-------------------------------5d|"
        "%p1%0000000000000000000000000000005d|%p1%.0000000000000000000000000000003d|",
    };
    for (const char* corner : corners) expect_as_ncurses(corner, corner);
    del_curterm(cur_term);
}

TEST(TerminfoParameters, PaddingIsLeftOutAsTputsLeavesIt) {
    const char* strings[] = {"$<5>x", "a$<2*/>b", "$<1.5>",           "$", "a$b", "$<x>",
                             "$<5",   "$<>",      "\x1b[H\x1b[J$<50>"};
    for (const char* string : strings) {
        padded.clear();
        tputs(string, 1, keep_byte);
        EXPECT_EQ(std::string(view_of(without_padding(string))), padded) << string;
    }
    // And every string of the entries people have: what tputs sends for each.
    for (const char* entry : {"vt100", "wy50", "wy60", "adm3a", "vt52", "ansi", "linux"}) {
        if (!ncurses_sets_up(entry)) continue;
        for (int i = 0; strnames[i] != nullptr; ++i) {
            const char* value = tigetstr(strnames[i]);
            if (value == nullptr || value == reinterpret_cast<const char*>(-1)) continue;
            padded.clear();
            tputs(value, 1, keep_byte);
            EXPECT_EQ(std::string(view_of(without_padding(value))), padded)
                << entry << " " << strnames[i];
        }
        del_curterm(cur_term);
    }
}
