#include "services/text_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "scripted_console.h"

namespace {

// `count` copies of `fill`, then `rest`, made in the one string returned. (A long temporary
// moved into a table, as `std::string(80, 'x') + "..."` is, makes GCC 12 on 32-bit ARM
// see a read past the short-string buffer the moved-from string might have used.)
std::string repeated_then(std::size_t count, char fill, const char* rest) {
    std::string text(count, fill);
    text += rest;
    return text;
}

}  // namespace

// With output redirected the fit rule counts a column of its own: a text that does not fit
// in what is left of the line starts a new one, a full line ends before the next
// character, and a line end is CR LF.
TEST(TextScreen, RedirectedOutputKeepsItsOwnColumnForTheFitRule) {
    struct Case {
        const char* what;
        void (*write)();
        std::string expected;
    };
    const Case cases[] = {
        {"81 characters from column 1", [] { write_text(std::string(81, 'x')); },
         repeated_then(80, 'x', "\r\nx")},
        {"a text longer than the room left",
         [] {
             write_text(std::string(78, 'a'));
             write_text("bcd");
         },
         repeated_then(78, 'a', "\r\nbcd")},
        {"a text that ends in the last column, then a line end",
         [] { write_line(std::string(80, 'c')); }, repeated_then(80, 'c', "\r\n")},
        {"line ends inside a text", [] { write_text("one\ntwo\rthree"); }, "one\r\ntwo\r\nthree"},
        {"the cursor placement does not move the column",
         [] {
             write_text("ab");
             set_cursor(10, 70);
             write_text("cd");
         },
         "abcd"},
    };
    for (const Case& c : cases) {
        ScriptedConsole& console = reset_scripted_console(ConsoleModes{});
        start_text_screen();
        c.write();
        EXPECT_EQ(console.output, c.expected) << c.what;
    }
}
