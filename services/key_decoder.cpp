#include "services/key_decoder.h"

#include <optional>

#include "services/code_page_437.h"

// Contents
//   tables:    the PC codes of the keys without a character, and the byte sequences of
//              the terminals that name them (xterm style, rxvt, the Linux console)
//   escapes:   CSI and SS3 sequences, their parameters and modifiers
//   characters: single bytes, Alt + character, UTF-8 to code page 437
//   scanning:  the bytes held so far -> a whole key, or "a prefix, need more"
//   polling:   decode_key, the Esc wait, sequences too long to hold
//
// Nothing maps to Ctrl+Break: the PC's keyboard records it as a key of its own that the
// poll skips, but no terminal sends a sequence for it (it raises SIGINT at most, and raw
// mode has that off), so there is nothing here to skip.

namespace {

// ---------------------------------------------------------------------------------------
// Tables

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t NUL = 0x00;
constexpr std::uint8_t BS = 0x08;
constexpr std::uint8_t TAB = 0x09;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t DEL = 0x7F;
constexpr std::uint8_t CSI_SECOND = '[';           // ESC [ = CSI
constexpr std::uint8_t SS3_SECOND = 'O';           // ESC O = SS3
constexpr std::uint8_t LINUX_FUNCTION_MARK = '[';  // Linux console F1-F5: CSI [ A ... CSI [ E
constexpr std::uint8_t X10_MOUSE_FINAL = 'M';      // CSI M, then three raw bytes
constexpr std::size_t X10_MOUSE_RAW_BYTES = 3;

constexpr std::uint8_t BACKSPACE_CODE = 8;
constexpr std::uint8_t ESC_CODE = 27;
constexpr std::uint8_t SPACE_CODE = 32;
constexpr std::uint8_t UNREPORTED_CODE = 253;  // a keystroke with this code gives no result
constexpr std::uint8_t CTRL_2_SCAN = 3;        // NUL: the PC's Ctrl+2 (Ctrl+@, Ctrl+Space)
constexpr std::uint8_t ALT_ESC_SCAN = 1;
constexpr std::uint8_t ALT_BACKSPACE_SCAN = 14;
constexpr std::uint8_t ALT_ENTER_SCAN = 28;
constexpr std::uint8_t ALT_LEFT_BRACKET_SCAN = 26;  // ESC [ left alone
constexpr std::uint8_t ALT_O_SCAN = 24;             // ESC O left alone

using Modifiers = unsigned;
constexpr Modifiers SHIFT = 1, CTRL = 2, ALT = 4;

// The scan codes of one key without a character, plain and with each modifier; 0 where
// the PC has no code for that combination (the key is then dropped).
struct PcKey {
    std::uint8_t plain, shift, ctrl, alt;
};

constexpr PcKey KEY_UP{72, 72, 141, 152};
constexpr PcKey KEY_DOWN{80, 80, 145, 160};
constexpr PcKey KEY_LEFT{75, 75, 115, 155};
constexpr PcKey KEY_RIGHT{77, 77, 116, 157};
constexpr PcKey KEY_HOME{71, 71, 119, 151};
constexpr PcKey KEY_END{79, 79, 117, 159};
constexpr PcKey KEY_PAGE_UP{73, 73, 132, 153};
constexpr PcKey KEY_PAGE_DOWN{81, 81, 118, 161};
constexpr PcKey KEY_INSERT{82, 82, 146, 162};
constexpr PcKey KEY_DELETE{83, 83, 147, 163};
constexpr PcKey KEY_CENTRE{76, 0, 143, 0};  // keypad 5
constexpr PcKey KEY_TAB{0, 15, 148, 165};   // plain Tab is the character 9
constexpr PcKey KEY_F1{59, 84, 94, 104};
constexpr PcKey KEY_F2{60, 85, 95, 105};
constexpr PcKey KEY_F3{61, 86, 96, 106};
constexpr PcKey KEY_F4{62, 87, 97, 107};
constexpr PcKey KEY_F5{63, 88, 98, 108};
constexpr PcKey KEY_F6{64, 89, 99, 109};
constexpr PcKey KEY_F7{65, 90, 100, 110};
constexpr PcKey KEY_F8{66, 91, 101, 111};
constexpr PcKey KEY_F9{67, 92, 102, 112};
constexpr PcKey KEY_F10{68, 93, 103, 113};
constexpr PcKey KEY_F11{133, 135, 137, 139};
constexpr PcKey KEY_F12{134, 136, 138, 140};

// A key named by the final byte of a sequence; some finals carry a modifier themselves.
struct FinalKey {
    std::uint8_t final;
    PcKey key;
    Modifiers implied;
};

// CSI X and CSI 1;m X (xterm style), CSI m X (old configurations), CSI a-d (rxvt Shift +
// arrow), CSI G (the Linux console's keypad 5).
constexpr FinalKey CSI_LETTER_KEYS[] = {
    {'A', KEY_UP, 0},       {'B', KEY_DOWN, 0},   {'C', KEY_RIGHT, 0},    {'D', KEY_LEFT, 0},
    {'H', KEY_HOME, 0},     {'F', KEY_END, 0},    {'E', KEY_CENTRE, 0},   {'G', KEY_CENTRE, 0},
    {'P', KEY_F1, 0},       {'Q', KEY_F2, 0},     {'R', KEY_F3, 0},       {'S', KEY_F4, 0},
    {'Z', KEY_TAB, SHIFT},  {'a', KEY_UP, SHIFT}, {'b', KEY_DOWN, SHIFT}, {'c', KEY_RIGHT, SHIFT},
    {'d', KEY_LEFT, SHIFT},
};

// SS3 X and SS3 m X; SS3 a-d is rxvt's Ctrl + arrow, SS3 u its keypad 5.
constexpr FinalKey SS3_KEYS[] = {
    {'A', KEY_UP, 0},    {'B', KEY_DOWN, 0},    {'C', KEY_RIGHT, 0},    {'D', KEY_LEFT, 0},
    {'H', KEY_HOME, 0},  {'F', KEY_END, 0},     {'E', KEY_CENTRE, 0},   {'u', KEY_CENTRE, 0},
    {'P', KEY_F1, 0},    {'Q', KEY_F2, 0},      {'R', KEY_F3, 0},       {'S', KEY_F4, 0},
    {'a', KEY_UP, CTRL}, {'b', KEY_DOWN, CTRL}, {'c', KEY_RIGHT, CTRL}, {'d', KEY_LEFT, CTRL},
};

// The Linux console's F1-F5: CSI [ A ... CSI [ E.
constexpr FinalKey LINUX_FUNCTION_KEYS[] = {
    {'A', KEY_F1, 0}, {'B', KEY_F2, 0}, {'C', KEY_F3, 0}, {'D', KEY_F4, 0}, {'E', KEY_F5, 0},
};

// A key named by the number of CSI n ~ (and rxvt's CSI n $ ^ @).
struct NumberedKey {
    int number;
    PcKey key;
    Modifiers implied;
};

// rxvt and the Linux console send Shift+F1 ... Shift+F10 as F11 ... F20, so Shift+F1 and
// Shift+F2 cannot be told from F11 and F12; 25 to 34 are read as Shift+F3 ... Shift+F10.
constexpr NumberedKey TILDE_KEYS[] = {
    {1, KEY_HOME, 0},    {2, KEY_INSERT, 0},    {3, KEY_DELETE, 0},  {4, KEY_END, 0},
    {5, KEY_PAGE_UP, 0}, {6, KEY_PAGE_DOWN, 0}, {7, KEY_HOME, 0},    {8, KEY_END, 0},
    {11, KEY_F1, 0},     {12, KEY_F2, 0},       {13, KEY_F3, 0},     {14, KEY_F4, 0},
    {15, KEY_F5, 0},     {17, KEY_F6, 0},       {18, KEY_F7, 0},     {19, KEY_F8, 0},
    {20, KEY_F9, 0},     {21, KEY_F10, 0},      {23, KEY_F11, 0},    {24, KEY_F12, 0},
    {25, KEY_F3, SHIFT}, {26, KEY_F4, SHIFT},   {28, KEY_F5, SHIFT}, {29, KEY_F6, SHIFT},
    {31, KEY_F7, SHIFT}, {32, KEY_F8, SHIFT},   {33, KEY_F9, SHIFT}, {34, KEY_F10, SHIFT},
};

// The finals of numbered keys: xterm's ~, and rxvt's, which carry the modifier.
struct NumberedFinal {
    std::uint8_t final;
    Modifiers implied;
};

constexpr NumberedFinal NUMBERED_FINALS[] = {
    {'~', 0},
    {'$', SHIFT},
    {'^', CTRL},
    {'@', CTRL | SHIFT},
};

// rxvt ends Shift + a numbered key with '$', which the CSI grammar counts as an
// intermediate byte; read as one it would wait for a final and swallow the next key.
// Terminals send no other intermediate '$' as a key, so here it always ends a sequence.
constexpr std::uint8_t RXVT_SHIFT_FINAL = '$';

// xterm-style modifier parameter m = 1 + these bits.
constexpr unsigned MODIFIER_SHIFT_BIT = 1, MODIFIER_ALT_BIT = 2, MODIFIER_CTRL_BIT = 4,
                   MODIFIER_META_BIT = 8;  // Meta counts as Alt

// Alt + letter, A to Z (either case): the PC's scan codes of the letter keys.
constexpr std::uint8_t ALT_LETTER_SCANS[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                               49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct AltCharacter {
    std::uint8_t character;
    std::uint8_t scan;
};

// Alt + the other printable keys with an Alt code. Under Alt the PC ignores Shift
// (Alt+Shift+1 is Alt+1, as Alt+A and Alt+Shift+A are one code), so the shifted
// characters of a US keyboard give their key's code.
constexpr AltCharacter ALT_CHARACTERS[] = {
    {'1', 120}, {'2', 121}, {'3', 122}, {'4', 123}, {'5', 124}, {'6', 125}, {'7', 126},
    {'8', 127}, {'9', 128}, {'0', 129}, {'-', 130}, {'=', 131}, {'[', 26},  {']', 27},
    {';', 39},  {'\'', 40}, {'`', 41},  {'\\', 43}, {',', 51},  {'.', 52},  {'/', 53},
    {'!', 120}, {'@', 121}, {'#', 122}, {'$', 123}, {'%', 124}, {'^', 125}, {'&', 126},
    {'*', 127}, {'(', 128}, {')', 129}, {'_', 130}, {'+', 131}, {'{', 26},  {'}', 27},
    {':', 39},  {'"', 40},  {'~', 41},  {'|', 43},  {'<', 51},  {'>', 52},  {'?', 53},
};

// Alt + a control character. Most are Ctrl + a key, and Alt wins over Ctrl, so they
// give that key's Alt code (Ctrl + letter is handled with the letters).
constexpr AltCharacter ALT_CONTROLS[] = {
    {BS, ALT_BACKSPACE_SCAN},  // Ctrl+Backspace as well as Ctrl+H
    {DEL, ALT_BACKSPACE_SCAN},
    {CR, ALT_ENTER_SCAN},
    // ESC Tab is Shift+Tab: some Linux console keymaps send it for Shift+Tab, while
    // Alt+Tab seldom reaches a terminal at all (window managers take it), so ESC Tab is
    // read as (0, 15), not as Alt+Tab (0, 165).
    {TAB, KEY_TAB.shift},
    {NUL, 121},   // Ctrl+2
    {0x1C, 43},   // Ctrl+Backslash
    {0x1D, 27},   // Ctrl+]
    {0x1E, 125},  // Ctrl+^ (Ctrl+6)
    {0x1F, 130},  // Ctrl+_ (Ctrl+-)
};

// ---------------------------------------------------------------------------------------
// Escapes

KeyText pc_key_text(const PcKey& key, Modifiers modifiers) {
    // Alt wins over Ctrl, Ctrl over Shift, as on the PC.
    const std::uint8_t scan = (modifiers & ALT)     ? key.alt
                              : (modifiers & CTRL)  ? key.ctrl
                              : (modifiers & SHIFT) ? key.shift
                                                    : key.plain;
    return scan == 0 ? NO_KEY : scan_code_key(scan);
}

Modifiers modifiers_of_parameter(int parameter) {
    if (parameter < 1) return 0;
    const unsigned bits = static_cast<unsigned>(parameter - 1);
    Modifiers modifiers = 0;
    if (bits & MODIFIER_SHIFT_BIT) modifiers |= SHIFT;
    if (bits & (MODIFIER_ALT_BIT | MODIFIER_META_BIT)) modifiers |= ALT;
    if (bits & MODIFIER_CTRL_BIT) modifiers |= CTRL;
    return modifiers;
}

// The numeric parameters of a sequence: up to two, each possibly left out.
struct Parameters {
    int count = 0;
    int values[2] = {0, 0};
    bool given[2] = {false, false};
};

constexpr int PARAMETER_LIMIT = 9999;  // anything longer names no key

// Parses digits separated by ';'; none for anything else (private markers, ':' sub-
// parameters, more than two parameters), which names no key here.
std::optional<Parameters> parse_parameters(const std::uint8_t* bytes, std::size_t length) {
    Parameters parameters;
    if (length == 0) return parameters;
    parameters.count = 1;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        const int slot = parameters.count - 1;
        if (byte == ';') {
            if (parameters.count == 2) return std::nullopt;
            ++parameters.count;
        } else if (byte >= '0' && byte <= '9') {
            parameters.values[slot] = parameters.values[slot] * 10 + (byte - '0');
            parameters.given[slot] = true;
            if (parameters.values[slot] > PARAMETER_LIMIT) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return parameters;
}

const FinalKey* find_final(const FinalKey* table, std::size_t size, std::uint8_t final) {
    for (std::size_t i = 0; i < size; ++i)
        if (table[i].final == final) return &table[i];
    return nullptr;
}

template <std::size_t N>
const FinalKey* find_final(const FinalKey (&table)[N], std::uint8_t final) {
    return find_final(table, N, final);
}

// A key named by its final byte: X, m X (old style) or 1;m X.
KeyText letter_key(const FinalKey* found, const Parameters& parameters, Modifiers outer) {
    if (found == nullptr) return NO_KEY;
    int modifier_parameter = 1;
    if (parameters.count == 1) {
        modifier_parameter = parameters.values[0];
    } else if (parameters.count == 2) {
        if (parameters.given[0] && parameters.values[0] != 1) return NO_KEY;
        modifier_parameter = parameters.values[1];
    }
    return pc_key_text(found->key,
                       found->implied | modifiers_of_parameter(modifier_parameter) | outer);
}

// A key named by its number: n ~ or n;m ~, or rxvt's n $ ^ @.
KeyText numbered_key(const NumberedFinal& final, const Parameters& parameters, Modifiers outer) {
    if (parameters.count == 0 || !parameters.given[0]) return NO_KEY;
    for (const NumberedKey& entry : TILDE_KEYS) {
        if (entry.number != parameters.values[0]) continue;
        const int modifier_parameter = parameters.count == 2 ? parameters.values[1] : 1;
        return pc_key_text(entry.key, entry.implied | final.implied |
                                          modifiers_of_parameter(modifier_parameter) | outer);
    }
    return NO_KEY;
}

// The key of a whole CSI sequence: `body` is what lies between CSI and the final byte.
KeyText csi_key(const std::uint8_t* body, std::size_t length, std::uint8_t final, Modifiers outer) {
    const std::optional<Parameters> parameters = parse_parameters(body, length);
    if (!parameters) return NO_KEY;
    for (const NumberedFinal& numbered : NUMBERED_FINALS)
        if (numbered.final == final) return numbered_key(numbered, *parameters, outer);
    return letter_key(find_final(CSI_LETTER_KEYS, final), *parameters, outer);
}

KeyText ss3_key(const std::uint8_t* body, std::size_t length, std::uint8_t final, Modifiers outer) {
    const std::optional<Parameters> parameters = parse_parameters(body, length);
    if (!parameters) return NO_KEY;
    return letter_key(find_final(SS3_KEYS, final), *parameters, outer);
}

enum class Step { more, final, broken };

struct SequenceStep {
    Step step;
    SequencePhase phase;  // for more: where the grammar stands after the byte
};

constexpr bool is_final_byte(std::uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

// One byte of a sequence under ECMA-48's grammar: parameter bytes 30h-3Fh, then
// intermediate bytes 20h-2Fh, then one final byte 40h-7Eh; anything else breaks it.
// SS3 keys carry only digits and ';' before their final.
SequenceStep sequence_step(SequencePhase phase, std::uint8_t byte) {
    if (phase == SequencePhase::ss3_parameters) {
        if ((byte >= '0' && byte <= '9') || byte == ';') return {Step::more, phase};
        if (is_final_byte(byte)) return {Step::final, phase};
        return {Step::broken, phase};
    }
    if (phase == SequencePhase::csi_parameters && byte >= 0x30 && byte <= 0x3F)
        return {Step::more, phase};
    if (byte == RXVT_SHIFT_FINAL) return {Step::final, phase};
    if (byte >= 0x20 && byte <= 0x2F) return {Step::more, SequencePhase::csi_intermediates};
    if (is_final_byte(byte)) return {Step::final, phase};
    return {Step::broken, phase};
}

// ---------------------------------------------------------------------------------------
// Characters

// A single byte that is a whole key by itself (ASCII other than ESC).
KeyText ascii_key(std::uint8_t byte) {
    if (byte == NUL) return scan_code_key(CTRL_2_SCAN);
    if (byte == DEL || byte == BS) return character_key(BACKSPACE_CODE);
    return character_key(byte);
}

// ESC + an ASCII byte: Alt + that key.
KeyText alt_character_key(std::uint8_t byte) {
    // The PC gives Alt+Space as the plain blank.
    if (byte == SPACE_CODE) return character_key(SPACE_CODE);
    if (byte >= 'a' && byte <= 'z') return scan_code_key(ALT_LETTER_SCANS[byte - 'a']);
    if (byte >= 'A' && byte <= 'Z') return scan_code_key(ALT_LETTER_SCANS[byte - 'A']);
    for (const AltCharacter& entry : ALT_CHARACTERS)
        if (entry.character == byte) return scan_code_key(entry.scan);
    for (const AltCharacter& entry : ALT_CONTROLS)
        if (entry.character == byte) return scan_code_key(entry.scan);
    // Ctrl + letter (those not taken above by Backspace, Tab, Enter): Alt wins.
    if (byte >= 1 && byte <= 26) return scan_code_key(ALT_LETTER_SCANS[byte - 1]);
    return NO_KEY;
}

// A byte that can begin a key of its own: ASCII or a UTF-8 lead byte. The others (a
// continuation byte, C0, C1, F5-FF) would be a dropped key by themselves.
constexpr bool can_start_key(std::uint8_t byte) {
    return byte < 0x80 || (byte >= 0xC2 && byte <= 0xF4);
}

// ---------------------------------------------------------------------------------------
// Scanning

struct Scan {
    bool complete;  // false: the bytes are a prefix of a key; more are needed
    KeyText key;
    std::size_t consumed;
    SequencePhase phase;  // of an incomplete escape sequence
};

constexpr Scan incomplete(SequencePhase phase = SequencePhase::none) {
    return {false, NO_KEY, 0, phase};
}

constexpr Scan complete(KeyText key, std::size_t consumed) {
    return {true, key, consumed, SequencePhase::none};
}

// What an incomplete prefix means once no more bytes come: ESC alone is Esc, ESC ESC
// Alt+Esc, ESC [ and ESC O are Alt+[ and Alt+O; any longer prefix or a UTF-8 lead byte
// without its continuation is a dropped key.
KeyText released_prefix(const std::uint8_t* bytes, std::size_t length) {
    if (bytes[0] != ESC) return NO_KEY;
    if (length == 1) return character_key(ESC_CODE);
    if (length == 2) {
        if (bytes[1] == ESC) return scan_code_key(ALT_ESC_SCAN);
        if (bytes[1] == CSI_SECOND) return scan_code_key(ALT_LEFT_BRACKET_SCAN);
        if (bytes[1] == SS3_SECOND) return scan_code_key(ALT_O_SCAN);
    }
    return NO_KEY;
}

// bytes[at] does not continue the escape prefix bytes[0, at): the prefix counts as if
// no more had come. The breaking byte stays for the next key if it can begin one.
Scan broken_at(const std::uint8_t* bytes, std::size_t at) {
    if (can_start_key(bytes[at])) return complete(released_prefix(bytes, at), at);
    return complete(NO_KEY, at + 1);
}

// UTF-8 from bytes[0] (80h-FFh): a whole character, or a maximal invalid subpart (which
// leaves the byte that breaks it), or a prefix. Ranges from Unicode's table of
// well-formed byte sequences.
Scan scan_utf8(const std::uint8_t* bytes, std::size_t length) {
    const std::uint8_t lead = bytes[0];
    std::size_t continuations = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        code_point = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above 10FFFFh
    } else {
        return complete(NO_KEY, 1);
    }
    for (std::size_t i = 1; i <= continuations; ++i) {
        if (i >= length) return incomplete();
        const std::uint8_t byte = bytes[i];
        const bool fits = i == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
        if (!fits) return complete(NO_KEY, i);
        code_point = (code_point << 6) | (byte & 0x3Fu);
    }
    const std::optional<std::uint8_t> code = code_page_437_code(code_point);
    if (!code || *code == UNREPORTED_CODE) return complete(NO_KEY, continuations + 1);
    return complete(character_key(*code), continuations + 1);
}

// CSI sequences from bytes[start] on (just after ESC [ or ESC ESC [).
Scan scan_csi(const std::uint8_t* bytes, std::size_t length, std::size_t start, Modifiers outer) {
    if (start == length) return incomplete(SequencePhase::csi_parameters);
    if (bytes[start] == LINUX_FUNCTION_MARK) {
        if (start + 1 == length) return incomplete();
        const std::uint8_t final = bytes[start + 1];
        if (!is_final_byte(final)) return broken_at(bytes, start + 1);
        return complete(letter_key(find_final(LINUX_FUNCTION_KEYS, final), {}, outer), start + 2);
    }
    if (bytes[start] == X10_MOUSE_FINAL) {
        // A mouse report in the oldest form: its three bytes are raw values, not keys.
        const std::size_t whole = start + 1 + X10_MOUSE_RAW_BYTES;
        if (length < whole) return incomplete();
        return complete(NO_KEY, whole);
    }
    SequencePhase phase = SequencePhase::csi_parameters;
    for (std::size_t i = start; i < length; ++i) {
        const SequenceStep step = sequence_step(phase, bytes[i]);
        if (step.step == Step::broken) return broken_at(bytes, i);
        if (step.step == Step::final) {
            const KeyText key = phase == SequencePhase::csi_intermediates
                                    ? NO_KEY
                                    : csi_key(bytes + start, i - start, bytes[i], outer);
            return complete(key, i + 1);
        }
        phase = step.phase;
    }
    return incomplete(phase);
}

// SS3 sequences from bytes[start] on (just after ESC O or ESC ESC O).
Scan scan_ss3(const std::uint8_t* bytes, std::size_t length, std::size_t start, Modifiers outer) {
    for (std::size_t i = start; i < length; ++i) {
        const SequenceStep step = sequence_step(SequencePhase::ss3_parameters, bytes[i]);
        if (step.step == Step::broken) return broken_at(bytes, i);
        if (step.step == Step::final)
            return complete(ss3_key(bytes + start, i - start, bytes[i], outer), i + 1);
    }
    return incomplete(SequencePhase::ss3_parameters);
}

// Everything that begins with ESC: a sequence, Alt + a sequence, Alt + a character.
Scan scan_escape(const std::uint8_t* bytes, std::size_t length) {
    if (length == 1) return incomplete();
    const std::uint8_t second = bytes[1];
    if (second == CSI_SECOND) return scan_csi(bytes, length, 2, 0);
    if (second == SS3_SECOND) return scan_ss3(bytes, length, 2, 0);
    if (second == ESC) {
        // Alt + Esc, or Alt + a key that sends a sequence (ESC CSI A is Alt+Up).
        if (length == 2) return incomplete();
        if (bytes[2] == CSI_SECOND) return scan_csi(bytes, length, 3, ALT);
        if (bytes[2] == SS3_SECOND) return scan_ss3(bytes, length, 3, ALT);
        return broken_at(bytes, 2);
    }
    if (second < 0x80) return complete(alt_character_key(second), 2);
    // Alt + a non-ASCII character: none has an Alt code; drop it whole.
    const Scan character = scan_utf8(bytes + 1, length - 1);
    if (!character.complete) return character;
    return complete(NO_KEY, character.consumed + 1);
}

// The bytes held so far: the key they begin with, or "a prefix, need more".
Scan scan_pending(const std::uint8_t* bytes, std::size_t length) {
    const std::uint8_t first = bytes[0];
    if (first == ESC) return scan_escape(bytes, length);
    if (first < 0x80) return complete(ascii_key(first), 1);
    return scan_utf8(bytes, length);
}

// ---------------------------------------------------------------------------------------
// Polling

void drop_front(KeyDecoder& decoder, std::size_t count) {
    std::size_t kept = 0;
    for (std::size_t i = count; i < decoder.pending_length; ++i)
        decoder.pending[kept++] = decoder.pending[i];
    decoder.pending_length = kept;
}

// No byte is waiting now: start the wait for the rest of an incomplete key, or, once it
// has lasted ESC_WAIT, let what is held count as it stands.
KeyText no_byte_waiting(KeyDecoder& decoder, MonotonicClock::time_point now) {
    const bool holding = decoder.pending_length > 0 || decoder.skipping != SequencePhase::none;
    if (!holding) {
        decoder.waiting = false;
        return NO_KEY;
    }
    if (!decoder.waiting) {
        decoder.waiting = true;
        decoder.waiting_since = now;
        return NO_KEY;
    }
    if (now - decoder.waiting_since < ESC_WAIT) return NO_KEY;
    const KeyText key = decoder.pending_length > 0
                            ? released_prefix(decoder.pending, decoder.pending_length)
                            : NO_KEY;
    discard_pending_keys(decoder);
    return key;
}

// One byte of a sequence too long to hold. True when the sequence has ended with it.
bool skip_byte(KeyDecoder& decoder, std::uint8_t byte) {
    const SequenceStep step = sequence_step(decoder.skipping, byte);
    if (step.step == Step::more) {
        decoder.skipping = step.phase;
        return false;
    }
    decoder.skipping = SequencePhase::none;
    if (step.step == Step::broken && can_start_key(byte)) {
        decoder.pending[0] = byte;
        decoder.pending_length = 1;
    }
    return true;
}

}  // namespace

DecodeStep decode_held_bytes(KeyDecoder& decoder) {
    if (decoder.pending_length == 0) return {};
    const Scan scan = scan_pending(decoder.pending, decoder.pending_length);
    if (scan.complete) {
        drop_front(decoder, scan.consumed);
        decoder.waiting = false;
        return {true, scan.key};
    }
    if (decoder.pending_length == MAX_PENDING_BYTES) {
        // Too long to hold: read the rest to its end without keeping it.
        decoder.pending_length = 0;
        decoder.skipping = scan.phase;
        if (scan.phase == SequencePhase::none) {
            decoder.waiting = false;
            return {true, NO_KEY};
        }
    }
    return {};
}

DecodeStep decode_next_byte(KeyDecoder& decoder, int byte, MonotonicClock::time_point now) {
    if (byte < 0) return {true, no_byte_waiting(decoder, now)};
    decoder.waiting = false;
    const auto value = static_cast<std::uint8_t>(byte);
    if (decoder.skipping != SequencePhase::none) return {skip_byte(decoder, value), NO_KEY};
    decoder.pending[decoder.pending_length++] = value;
    return {};
}

void discard_pending_keys(KeyDecoder& decoder) {
    decoder.pending_length = 0;
    decoder.waiting = false;
    decoder.skipping = SequencePhase::none;
}

bool decoder_is_idle(const KeyDecoder& decoder) {
    return decoder.pending_length == 0 && !decoder.waiting &&
           decoder.skipping == SequencePhase::none;
}

bool decoder_holds_a_byte(const KeyDecoder& decoder) {
    return decoder.pending_length > 0 && !decoder.waiting;
}

bool decoder_is_waiting(const KeyDecoder& decoder) {
    return decoder.waiting;
}

MonotonicClock::time_point decoder_release_time(const KeyDecoder& decoder) {
    return decoder.waiting_since + ESC_WAIT;
}
