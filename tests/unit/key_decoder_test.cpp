#include "services/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Clock = MonotonicClock;
using std::chrono::milliseconds;

// Bytes the terminal has sent so far; more can be made available between polls.
struct ScriptedBytes {
    std::string bytes;
    std::size_t available = 0;
    std::size_t next = 0;
    int reads = 0;  // calls of read_byte, the empty ones included

    void arrive(const std::string& more) {
        bytes += more;
        available = bytes.size();
    }
    bool drained() const { return next == available; }
    int read_byte() {
        ++reads;
        if (next == available) return -1;
        return static_cast<int>(static_cast<unsigned char>(bytes[next++]));
    }
};

KeyText ch(int code) {
    return character_key(static_cast<std::uint8_t>(code));
}
KeyText sc(int scan) {
    return scan_code_key(static_cast<std::uint8_t>(scan));
}
const KeyText NONE = NO_KEY;

std::string describe(const std::vector<KeyText>& keys) {
    std::string text;
    for (const KeyText& key : keys) {
        if (!text.empty()) text += " | ";
        if (key.length == 0) text += "-";
        for (int i = 0; i < key.length; ++i) {
            if (i) text += ',';
            text += std::to_string(key.codes[i]);
        }
    }
    return text;
}

// Delivers the chunks one after another, 1 ms apart (well inside ESC_WAIT), polling after
// each until the decoder has all it can get. The polls that only wait for more bytes are
// left out of the result; at the end the clock moves on by ESC_WAIT and whatever still
// waits is released. So every split of a stream must give the same keys.
std::vector<KeyText> decode_chunks(const std::vector<std::string>& chunks) {
    ScriptedBytes bytes;
    KeyDecoder decoder;
    Clock::time_point now{};
    std::vector<KeyText> keys;
    for (const std::string& chunk : chunks) {
        bytes.arrive(chunk);
        for (int poll = 0; poll < 1000; ++poll) {
            const KeyText key = decode_key(decoder, bytes, now);
            if (decoder.waiting) break;
            keys.push_back(key);
            if (bytes.drained() && decoder.pending_length == 0) break;
        }
        now += milliseconds{1};
    }
    if (decoder.waiting) {
        now += ESC_WAIT;
        keys.push_back(decode_key(decoder, bytes, now));
        EXPECT_FALSE(decoder.waiting);
    }
    return keys;
}

struct StreamCase {
    std::string bytes;
    std::vector<KeyText> keys;
};

const std::string CSI = "\x1b[", SS3 = "\x1bO", ESC = "\x1b";

const StreamCase STREAMS[] = {
    // Keys with a character.
    {"aZ 7~", {ch('a'), ch('Z'), ch(' '), ch('7'), ch('~')}},
    {"\x03\x13\x1a\x1c\x1f", {ch(3), ch(19), ch(26), ch(28), ch(31)}},
    {"\r\n\t", {ch(13), ch(10), ch(9)}},
    {"\x7f\x08", {ch(8), ch(8)}},
    {"\0"s, {sc(3)}},
    // UTF-8 to code page 437; no code, or code 253, is a dropped key.
    {"\xc3\xa9\xc3\xbc\xc3\x9f\xc2\xb5\xe2\x94\x80\xc2\xb7",
     {ch(130), ch(129), ch(225), ch(230), ch(196), ch(250)}},
    {"\xe2\x82\xac\xf0\x9f\x98\x80"s + "a", {NONE, NONE, ch('a')}},
    {"a\xc2\xb2"s + "b", {ch('a'), NONE, ch('b')}},
    // Invalid UTF-8: one dropped key per maximal subpart, the next ASCII byte kept.
    {"\xc3\x41", {NONE, ch('A')}},
    {"\xed\xa0\x80", {NONE, NONE, NONE}},
    {"\xe2\x94"s + "A", {NONE, ch('A')}},
    {"\xf4\x90\x80\x80", {NONE, NONE, NONE, NONE}},
    {"\xc0\xaf\xff\x80"s + "b", {NONE, NONE, NONE, NONE, ch('b')}},
    {"\xc3", {NONE}},
    // xterm, VTE, tmux: arrows, editing keys, F1-F12, keypad 5, Shift+Tab.
    {CSI + "A" + CSI + "B" + CSI + "C" + CSI + "D" + SS3 + "A" + SS3 + "D",
     {sc(72), sc(80), sc(77), sc(75), sc(72), sc(75)}},
    {CSI + "H" + CSI + "F" + SS3 + "H" + SS3 + "F" + CSI + "1~" + CSI + "4~",
     {sc(71), sc(79), sc(71), sc(79), sc(71), sc(79)}},
    {CSI + "2~" + CSI + "3~" + CSI + "5~" + CSI + "6~", {sc(82), sc(83), sc(73), sc(81)}},
    {SS3 + "P" + SS3 + "Q" + SS3 + "R" + SS3 + "S" + CSI + "15~",
     {sc(59), sc(60), sc(61), sc(62), sc(63)}},
    {CSI + "17~" + CSI + "18~" + CSI + "19~" + CSI + "20~" + CSI + "21~" + CSI + "23~" + CSI +
         "24~",
     {sc(64), sc(65), sc(66), sc(67), sc(68), sc(133), sc(134)}},
    {CSI + "E" + SS3 + "u" + CSI + "G" + CSI + "Z", {sc(76), sc(76), sc(76), sc(15)}},
    // Modifier parameters: Alt over Ctrl over Shift, Meta as Alt.
    {CSI + "1;5A" + CSI + "1;2P" + CSI + "15;2~" + CSI + "1;3A" + CSI + "1;7A",
     {sc(141), sc(84), sc(88), sc(152), sc(152)}},
    {CSI + "1;6A" + CSI + "1;9A" + CSI + "1;2A" + CSI + "1;4P" + CSI + "1;5S",
     {sc(141), sc(152), sc(72), sc(104), sc(97)}},
    {CSI + "3;5~" + CSI + "5;5~" + CSI + "6;3~" + CSI + "24;5~" + CSI + "23;3~" + CSI + "2;3~",
     {sc(147), sc(132), sc(161), sc(138), sc(139), sc(162)}},
    {CSI + "1;5H" + CSI + "1;5F" + CSI + "1;5E" + CSI + "1;3E" + CSI + "1;5Z" + CSI + "1;3Z",
     {sc(119), sc(117), sc(143), NONE, sc(148), sc(165)}},
    {CSI + "5A" + SS3 + "5A" + SS3 + "2P" + CSI + "2C" + CSI + ";5D",
     {sc(141), sc(141), sc(84), sc(77), sc(115)}},
    // rxvt: the final carries the modifier; Shift+F3-F10 come as F13-F20.
    {CSI + "2$" + CSI + "11^" + CSI + "11@" + CSI + "11$" + CSI + "7^" + CSI + "8$",
     {sc(82), sc(94), sc(94), sc(84), sc(119), sc(79)}},
    {CSI + "a" + CSI + "d" + SS3 + "a" + SS3 + "d" + CSI + "7~" + CSI + "8~",
     {sc(72), sc(75), sc(141), sc(115), sc(71), sc(79)}},
    {CSI + "11~" + CSI + "14~" + CSI + "23~" + CSI + "24~" + CSI + "25~" + CSI + "28~" + CSI +
         "34~" + CSI + "25^",
     {sc(59), sc(62), sc(133), sc(134), sc(86), sc(88), sc(93), sc(96)}},
    // Linux console.
    {CSI + "[A" + CSI + "[B" + CSI + "[C" + CSI + "[D" + CSI + "[E" + CSI + "[F",
     {sc(59), sc(60), sc(61), sc(62), sc(63), NONE}},
    // Alt: ESC, then the key's own bytes.
    {ESC + "x" + ESC + "X" + ESC + "1" + ESC + "0" + ESC + "-" + ESC + "!" + ESC + "/",
     {sc(45), sc(45), sc(120), sc(129), sc(130), sc(120), sc(53)}},
    {ESC + "\x7f" + ESC + "\x08" + ESC + "\r" + ESC + "\x01" + ESC + "\t" + ESC + " ",
     {sc(14), sc(14), sc(28), sc(30), sc(15), ch(' ')}},
    {ESC + "\0"s + ESC + "\xc3\xa9" + ESC + "\xc2\xb2" + ESC + "\x80" + "q",
     {sc(121), NONE, NONE, NONE, ch('q')}},
    {ESC + CSI + "A" + ESC + CSI + "1;5A" + ESC + SS3 + "P" + ESC + CSI + "[A" + ESC + CSI + "15~",
     {sc(152), sc(152), sc(104), sc(104), sc(108)}},
    {ESC + ESC + "x" + ESC + ESC, {sc(1), ch('x'), sc(1)}},
    // What is left when no more comes.
    {ESC, {ch(27)}},
    {CSI, {sc(26)}},
    {SS3, {sc(24)}},
    {CSI + "1;", {NONE}},
    {ESC + CSI, {NONE}},
    // Unknown sequences: consumed whole, one empty poll, the next key untouched.
    {CSI + "35~" + CSI + "1;2Y" + SS3 + "x" + CSI + "I" + CSI + "O" + "k",
     {NONE, NONE, NONE, NONE, NONE, ch('k')}},
    {CSI + "200~hi" + CSI + "201~", {NONE, ch('h'), ch('i'), NONE}},
    {CSI + "M !!" + "a" + CSI + "<0;12;5M" + CSI + "<0;12;5m" + "b",
     {NONE, ch('a'), NONE, NONE, ch('b')}},
    {CSI + "?1u" + CSI + "1;5:1A" + CSI + "1;2;3A" + CSI + "2 q" + "c",
     {NONE, NONE, NONE, NONE, ch('c')}},
    // A byte that breaks a sequence ends it and, if it can begin a key, is that key.
    {CSI + "1\x01" + CSI + ESC + "[A" + CSI + "1;" + CSI + "B",
     {NONE, ch(1), sc(26), sc(72), NONE, sc(80)}},
    {CSI + "1 2A" + CSI + "1\x80" + "A" + SS3 + "\x01" + SS3 + " ",
     {NONE, ch('2'), ch('A'), NONE, ch('A'), sc(24), ch(1), sc(24), ch(' ')}},
    // Longer than the decoder holds: still consumed whole.
    {CSI + std::string(40, '1') + "A" + "x" + CSI + std::string(40, ';') + CSI + "B",
     {NONE, ch('x'), NONE, sc(80)}},
};

TEST(KeyDecoder, StreamsGiveTheirKeysHoweverTheyAreSplit) {
    for (const StreamCase& test : STREAMS) {
        const std::string expected = describe(test.keys);
        SCOPED_TRACE(testing::PrintToString(test.bytes));
        EXPECT_EQ(describe(decode_chunks({test.bytes})), expected);
        std::vector<std::string> single_bytes;
        for (char byte : test.bytes) single_bytes.push_back(std::string(1, byte));
        EXPECT_EQ(describe(decode_chunks(single_bytes)), expected) << "byte by byte";
        for (std::size_t split = 1; split < test.bytes.size(); ++split) {
            EXPECT_EQ(
                describe(decode_chunks({test.bytes.substr(0, split), test.bytes.substr(split)})),
                expected)
                << "split after " << split;
        }
    }
}

// The poll that returns a key has read no byte past it: keys typed after the quit key
// stay for the shell.
TEST(KeyDecoder, ThePollThatReturnsAKeyReadsNothingPastIt) {
    const std::string keys[] = {
        " ",        ESC + "x",  CSI + "A",       CSI + "1;5A", SS3 + "P",       CSI + "15;2~",
        CSI + "2$", CSI + "[A", ESC + CSI + "A", "\xc3\xa9",   CSI + "<0;1;1M", CSI + "M ab"};
    for (const std::string& key : keys) {
        SCOPED_TRACE(testing::PrintToString(key));
        ScriptedBytes bytes;
        bytes.arrive(key + "q");
        KeyDecoder decoder;
        decode_key(decoder, bytes, Clock::time_point{});
        EXPECT_EQ(bytes.next, key.size());
        EXPECT_EQ(describe({decode_key(decoder, bytes, Clock::time_point{})}), "113");
    }
}

TEST(KeyDecoder, AnIdlePollReadsOneByteAndReturnsEmpty) {
    ScriptedBytes bytes;
    KeyDecoder decoder;
    for (int poll = 1; poll <= 3; ++poll) {
        EXPECT_TRUE(is_empty(decode_key(decoder, bytes, Clock::time_point{})));
        EXPECT_EQ(bytes.reads, poll);
    }
}

// A prefix left alone counts as a key of its own after ESC_WAIT, not before; the wait
// starts again when another byte arrives.
TEST(KeyDecoder, APrefixIsReleasedOnceItHasWaitedEscWait) {
    struct Case {
        std::string first, later;
        milliseconds later_at;  // when `later` arrives, after the first poll
        milliseconds poll_at;   // the poll under test, after the first poll
        std::string expected;
    };
    const Case cases[] = {
        {ESC, "", {}, ESC_WAIT - milliseconds{1}, "-"},
        {ESC, "", {}, ESC_WAIT, "27"},
        {CSI, "", {}, ESC_WAIT, "0,26"},
        {ESC, "[A", ESC_WAIT - milliseconds{1}, ESC_WAIT, "0,72"},
        {ESC, "[", milliseconds{20}, milliseconds{20} + ESC_WAIT - milliseconds{1}, "-"},
        {ESC, "[", milliseconds{20}, milliseconds{20} + ESC_WAIT, "0,26"},
        {"\xe2\x94", "", {}, ESC_WAIT, "-"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::PrintToString(test.first + "|" + test.later));
        ScriptedBytes bytes;
        KeyDecoder decoder;
        const Clock::time_point start{};
        bytes.arrive(test.first);
        EXPECT_TRUE(is_empty(decode_key(decoder, bytes, start)));
        EXPECT_TRUE(decoder.waiting);
        if (!test.later.empty()) {
            bytes.arrive(test.later);
            const KeyText key = decode_key(decoder, bytes, start + test.later_at);
            if (!decoder.waiting) {
                EXPECT_EQ(describe({key}), test.expected);
                continue;
            }
        }
        EXPECT_EQ(describe({decode_key(decoder, bytes, start + test.poll_at)}), test.expected);
        // Whatever was released, nothing of it is left behind.
        if (test.expected != "-") {
            EXPECT_EQ(decoder.pending_length, 0u);
        }
    }
}

TEST(KeyDecoder, DiscardingForgetsHeldBytesAndAnOverlongSequence) {
    for (const std::string& held : {CSI + "1;", CSI + std::string(40, '1')}) {
        ScriptedBytes bytes;
        KeyDecoder decoder;
        bytes.arrive(held);
        decode_key(decoder, bytes, Clock::time_point{});
        discard_pending_keys(decoder);
        bytes.arrive("A");
        EXPECT_EQ(describe({decode_key(decoder, bytes, Clock::time_point{})}), "65");
    }
}

}  // namespace
