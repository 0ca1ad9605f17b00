// Where in the program an operation was called from (file and line), taken as a default
// argument. The
// compilers' builtins stand in for std::source_location, which clang 14 lacks with this
// standard library.
#pragma once

struct CallSite {
    const char* file_name = "";
    unsigned line = 0;

    static constexpr CallSite current(const char* file_name = __builtin_FILE(),
                                      unsigned line = __builtin_LINE()) {
        return CallSite{file_name, line};
    }
};
