// Whether the user's locale writes UTF-8, told from the locale variables as the C library
// would choose among them (LC_ALL, then LC_CTYPE, then LANG), by the character set their
// name carries. The locale itself is never loaded: the program needs one fact of it, and
// loading it would cost more memory than the rest of the program.
#pragma once

// Each argument may be null. A name without a character set ("C", "POSIX", "en_US") is
// not UTF-8, as the C library's own locales of that name are not.
bool locale_writes_utf8(const char* lc_all, const char* lc_ctype, const char* lang);
