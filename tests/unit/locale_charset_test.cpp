/*
 * Runs one table of locale settings through locale_writes_utf8, checking which of the three values
 * decides and whether the character set after its dot counts as UTF-8.
 */
#include "services/locale_charset.h"

#include <gtest/gtest.h>

TEST(LocaleCharset, TheDecidingVariableAndTheCharacterSetItNames) {
    struct Case {
        // Null stands for a variable that is not set, "" for one set to nothing; the rows expect
        // both to be passed over.
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    };
    // The character set must match whole, up to any "@" modifier: "en_US.utf8x" starts with an
    // accepted spelling and still gives false.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_GB.utf8", true},
        {nullptr, nullptr, "de_DE.UTF-8@euro", true},
        {nullptr, nullptr, "sr_RS.UTF-8@latin", true},
        {nullptr, nullptr, "en_US", false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, nullptr, "de_DE.ISO-8859-1", false},
        {nullptr, nullptr, "en_US.UTF-16", false},
        {nullptr, nullptr, "en_US.utf8x", false},
        {"C", nullptr, "en_US.UTF-8", false},  // LC_ALL over everything
        {nullptr, "C", "en_US.UTF-8", false},  // then LC_CTYPE
        {"", "", "en_US.UTF-8", true},         // empty ones do not count
        {nullptr, "fr_FR.UTF-8", "C", true},
    };
    // A null char pointer must not be streamed, so it prints as "-", while an empty value prints
    // nothing.
    for (const Case& c : cases)
        EXPECT_EQ(locale_writes_utf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-");
}
