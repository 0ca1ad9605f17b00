// The parameter language is a small stack machine: %p pushes a parameter, the operators
// pop their operands and push the result, %d and %c pop and print, %? %t %e %; choose.
// Where the language leaves a case open (an empty stack, a division by zero, a flag
// written twice) the answer is the one ncurses' tparm gives, since that is what every
// other program on the terminal sends.
#include "services/terminfo_parameters.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int STACK_DEPTH = 20;  // tparm's own: a push beyond it is lost
constexpr int VARIABLE_COUNT = 26;
constexpr int MAX_FORMAT_WIDTH = 10000;  // a wider field makes tparm drop the flags
constexpr std::size_t FORMAT_ROOM = 32;
constexpr char NUL_STAND_IN = static_cast<char>(0200);
constexpr int TERMCAP_PARAMETERS = 2;

struct Machine {
    int stack[STACK_DEPTH];
    int depth = 0;
    int dynamic[VARIABLE_COUNT] = {};
    int statics[VARIABLE_COUNT] = {};
    TerminfoResult out;
};

void push(Machine& machine, int value) {
    if (machine.depth < STACK_DEPTH) machine.stack[machine.depth++] = value;
}

int pop(Machine& machine) {
    return machine.depth > 0 ? machine.stack[--machine.depth] : 0;
}

// The arithmetic wraps, as tparm's int arithmetic does on the machines it runs on.
int wrapped(unsigned value) {
    return static_cast<int>(value);
}
int add(int x, int y) {
    return wrapped(static_cast<unsigned>(x) + static_cast<unsigned>(y));
}
int subtract(int x, int y) {
    return wrapped(static_cast<unsigned>(x) - static_cast<unsigned>(y));
}
int multiply(int x, int y) {
    return wrapped(static_cast<unsigned>(x) * static_cast<unsigned>(y));
}
int divide(int x, int y) {
    if (y == 0) return 0;
    if (y == -1) return subtract(0, x);
    return x / y;
}
int remainder_of(int x, int y) {
    if (y == 0 || y == -1) return 0;
    return x % y;
}

void put(TerminfoResult& out, char byte) {
    if (out.size < TERMINFO_RESULT_ROOM) {
        out.bytes[out.size++] = byte;
    } else {
        out.overflowed = true;
    }
}

void put(TerminfoResult& out, const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) put(out, text[i]);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

// The printf format of one % code, from its flags, width and precision up to the
// conversion; `at` is left on the conversion (or the byte that ended the flags).
struct Format {
    char text[FORMAT_ROOM];
    std::size_t length = 0;
};

Format parse_format(std::string_view string, std::size_t& at) {
    Format format;
    bool error = false;
    // A format longer than the room would reach printf without its conversion.
    const auto add = [&](char c) {
        if (format.length < FORMAT_ROOM - 1)
            format.text[format.length++] = c;
        else
            error = true;
    };
    // A flag given again, or a zero after a leading zero, changes nothing printf does:
    // left out, any run of them fits the room.
    const auto add_flag = [&](char c) {
        if (std::memchr(format.text + 1, c, format.length - 1) == nullptr) add(c);
    };
    add('%');
    bool allow_minus = false, dot = false, done = false;
    int value = 0;
    while (at < string.size() && !done) {
        const char c = string[at];
        switch (c) {
            case 'c':
            case 'd':
            case 'o':
            case 'x':
            case 'X':
            case 's':
                add(c);
                done = true;
                break;
            case '.':
                add(c);
                ++at;
                if (dot) error = true;
                dot = true;
                value = 0;
                break;
            case '#':
            case ' ':
                add_flag(c);
                ++at;
                break;
            case ':':
                ++at;
                allow_minus = true;
                break;
            case '-':
                if (allow_minus) {
                    add_flag(c);
                    ++at;
                } else {
                    done = true;
                }
                break;
            default:
                if (is_digit(c)) {
                    const bool leading_zero_again =
                        c == '0' && value == 0 && format.text[format.length - 1] == '0';
                    if (value <= MAX_FORMAT_WIDTH) value = value * 10 + (c - '0');
                    if (value > MAX_FORMAT_WIDTH) error = true;
                    if (!leading_zero_again) add(c);
                    ++at;
                } else {
                    done = true;
                }
        }
    }
    if (error) {
        format.length = 0;
        add('%');
        if (at < string.size()) add(string[at]);
    }
    format.text[format.length] = '\0';
    return format;
}

void put_number(TerminfoResult& out, const Format& format, int number) {
    char digits[MAX_FORMAT_WIDTH * 2 + 32];
    const int length = std::snprintf(digits, sizeof digits, format.text, number);
    if (length > 0) put(out, digits, static_cast<std::size_t>(length));
}

void put_text(TerminfoResult& out, const Format& format) {
    char text[MAX_FORMAT_WIDTH * 2 + 32];
    const int length = std::snprintf(text, sizeof text, format.text, "");
    if (length > 0) put(out, text, static_cast<std::size_t>(length));
}

// Past the rest of a %? branch: to just after its %e (when `stop_at_else`) or its %;, the
// conditionals nested in it passed over whole. `at` stands on the code's letter and is
// left on the letter that ended the skip.
void skip_branch(std::string_view string, std::size_t& at, bool stop_at_else) {
    ++at;
    int level = 0;
    while (at < string.size()) {
        if (string[at] == '%') {
            ++at;
            if (at >= string.size()) break;
            const char c = string[at];
            if (c == '?') {
                ++level;
            } else if (c == ';') {
                if (level == 0) break;
                --level;
            } else if (c == 'e' && level == 0 && stop_at_else) {
                break;
            }
        }
        if (at < string.size()) ++at;
    }
}

// Strings in the termcap manner have no %p of a parameter: tparm then pushes the first two
// parameters itself, the first on top (a termcap string's parameters were a row and a column).
// The string is read code by code as the expansion reads it, so that a "%p1" that is only
// text (after "%2.%", which prints a percent sign) or a quoted character is no %p.
int parameters_pushed_first(std::string_view string) {
    for (std::size_t at = 0; at < string.size(); ++at) {
        if (string[at] != '%') continue;
        ++at;
        parse_format(string, at);
        if (at >= string.size()) break;
        switch (string[at]) {
            case 'p':
                // %p0 counts too, though it pushes nothing
                if (++at < string.size() && is_digit(string[at])) return 0;
                break;
            case 'P':
            case 'g':
                ++at;
                break;
            case '\'':
                at += 2;
                break;
            case '{':
                for (++at; at < string.size() && is_digit(string[at]);) ++at;
                break;
            default:
                break;
        }
    }
    return TERMCAP_PARAMETERS;
}

}  // namespace

TerminfoResult expand_parameters(std::string_view string, const int* parameters, int count) {
    Machine machine;
    int parameter[TERMINFO_PARAMETER_COUNT] = {};
    for (int i = 0; i < count && i < TERMINFO_PARAMETER_COUNT; ++i) parameter[i] = parameters[i];
    for (int i = parameters_pushed_first(string) - 1; i >= 0; --i) push(machine, parameter[i]);
    bool incremented = false;

    for (std::size_t at = 0; at < string.size(); ++at) {
        if (string[at] != '%') {
            put(machine.out, string[at]);
            continue;
        }
        ++at;
        const Format format = parse_format(string, at);
        if (at >= string.size()) break;
        int x, y;
        switch (string[at]) {
            case '%':
                put(machine.out, '%');
                break;
            case 'd':
            case 'o':
            case 'x':
            case 'X':
                put_number(machine.out, format, pop(machine));
                break;
            case 'c': {
                const char c = static_cast<char>(pop(machine));
                put(machine.out, c == '\0' ? NUL_STAND_IN : c);
                break;
            }
            case 's':
                pop(machine);
                put_text(machine.out, format);
                break;
            case 'l':
                pop(machine);
                push(machine, 0);
                break;
            case 'p':
                if (++at < string.size() && string[at] >= '1' && string[at] <= '9')
                    push(machine, parameter[string[at] - '1']);
                break;
            case 'P':
                if (++at >= string.size()) break;
                if (is_upper(string[at])) machine.statics[string[at] - 'A'] = pop(machine);
                if (is_lower(string[at])) machine.dynamic[string[at] - 'a'] = pop(machine);
                break;
            case 'g':
                if (++at >= string.size()) break;
                if (is_upper(string[at])) push(machine, machine.statics[string[at] - 'A']);
                if (is_lower(string[at])) push(machine, machine.dynamic[string[at] - 'a']);
                break;
            case '\'':
                // The character, then its closing quote, taken on trust.
                if (++at < string.size()) push(machine, static_cast<unsigned char>(string[at]));
                ++at;
                break;
            case '{': {
                int number = 0;
                for (++at; at < string.size() && is_digit(string[at]); ++at)
                    number = add(multiply(number, 10), string[at] - '0');
                push(machine, number);
                break;
            }
            case '+':
                push(machine, add(pop(machine), pop(machine)));
                break;
            case '-':
                y = pop(machine);
                x = pop(machine);
                push(machine, subtract(x, y));
                break;
            case '*':
                push(machine, multiply(pop(machine), pop(machine)));
                break;
            case '/':
                y = pop(machine);
                x = pop(machine);
                push(machine, divide(x, y));
                break;
            case 'm':
                y = pop(machine);
                x = pop(machine);
                push(machine, remainder_of(x, y));
                break;
            case 'A':
                y = pop(machine);
                x = pop(machine);
                push(machine, (x != 0 && y != 0) ? 1 : 0);
                break;
            case 'O':
                y = pop(machine);
                x = pop(machine);
                push(machine, (x != 0 || y != 0) ? 1 : 0);
                break;
            case '&':
                push(machine, pop(machine) & pop(machine));
                break;
            case '|':
                push(machine, pop(machine) | pop(machine));
                break;
            case '^':
                push(machine, pop(machine) ^ pop(machine));
                break;
            case '=':
                y = pop(machine);
                x = pop(machine);
                push(machine, x == y ? 1 : 0);
                break;
            case '<':
                y = pop(machine);
                x = pop(machine);
                push(machine, x < y ? 1 : 0);
                break;
            case '>':
                y = pop(machine);
                x = pop(machine);
                push(machine, x > y ? 1 : 0);
                break;
            case '!':
                push(machine, pop(machine) == 0 ? 1 : 0);
                break;
            case '~':
                push(machine, ~pop(machine));
                break;
            case 'i':
                // Once only, however often it is written.
                if (!incremented) {
                    parameter[0] = add(parameter[0], 1);
                    parameter[1] = add(parameter[1], 1);
                }
                incremented = true;
                break;
            case 't':
                if (pop(machine) == 0) skip_branch(string, at, true);
                break;
            case 'e':
                skip_branch(string, at, false);
                break;
            default:  // %? and %; mark places only; an unknown code is passed over
                break;
        }
    }
    return machine.out;
}

TerminfoResult without_padding(std::string_view string) {
    TerminfoResult out;
    for (std::size_t at = 0; at < string.size(); ++at) {
        if (string[at] == '$' && at + 1 < string.size() && string[at + 1] == '<') {
            const std::size_t close = string.find('>', at + 2);
            const bool delay = at + 2 < string.size() &&
                               (is_digit(string[at + 2]) || string[at + 2] == '.') &&
                               close != std::string_view::npos;
            if (delay) {
                at = close;
                continue;
            }
        }
        put(out, string[at]);
    }
    return out;
}

TerminfoResult terminal_bytes(std::string_view capability, const int* parameters, int count) {
    const TerminfoResult expanded = expand_parameters(capability, parameters, count);
    TerminfoResult bytes = without_padding(view_of(expanded));
    bytes.overflowed = bytes.overflowed || expanded.overflowed;
    return bytes;
}
