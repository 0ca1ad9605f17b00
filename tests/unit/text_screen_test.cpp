#include "services/text_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "scripted_console.h"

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
         std::string(80, 'x') + "\r\nx"},
        {"a text longer than the room left",
         [] {
             write_text(std::string(78, 'a'));
             write_text("bcd");
         },
         std::string(78, 'a') + "\r\nbcd"},
        {"a text that ends in the last column, then a line end",
         [] { write_line(std::string(80, 'c')); }, std::string(80, 'c') + "\r\n"},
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
