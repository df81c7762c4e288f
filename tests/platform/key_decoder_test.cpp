// The sysop's terminal keys into PC key codes: xterm and Linux console sequences, the lone
// ESC after its pause, Alt letters, backspace and UTF-8.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnelle {
namespace {

std::vector<int> feed_all(KeyDecoder& d, const std::string& bytes) {
    std::vector<int> keys;
    for (char c : bytes)
        for (int k : d.feed(static_cast<std::uint8_t>(c))) keys.push_back(k);
    return keys;
}

struct Case {
    const char* bytes;
    std::vector<int> keys;
};

TEST(KeyDecoder, TerminalSequencesGivePcKeyCodes) {
    const Case kCases[] = {
        {"\x1b[A", {0x4800}},   {"\x1b[B", {0x5000}},   {"\x1b[C", {0x4D00}},
        {"\x1b[D", {0x4B00}},   {"\x1bOA", {0x4800}},   {"\x1bOB", {0x5000}},
        {"\x1bOC", {0x4D00}},   {"\x1bOD", {0x4B00}},   {"\x1b[H", {0x4700}},
        {"\x1bOH", {0x4700}},   {"\x1b[1~", {0x4700}},  {"\x1b[7~", {0x4700}},
        {"\x1bOR", {0x3D00}},   {"\x1b[13~", {0x3D00}}, {"\x1b[[C", {0x3D00}},
        {"\x1bOS", {0x3E00}},   {"\x1b[14~", {0x3E00}}, {"\x1b[[D", {0x3E00}},
        {"\x1b[15~", {0x3F00}}, {"\x1b[[E", {0x3F00}},  {"\x1b[18~", {0x4100}},
        {"\x1b[19~", {0x4200}}, {"\x1b[20~", {0x4300}}, {"\x1b[21~", {0x4400}},
        {"\x1bx", {0x2D00}},    {"\x1bX", {0x2D00}},    {"\x1bn", {0x3100}},
        {"\x1b[1;5A", {0x4800}},  // a modified arrow is still the arrow
        {"\x7f", {8}},          {"\b", {8}},            {"\r", {13}},
        {"\x03", {3}},          {"a", {'a'}},           {"Z", {'Z'}},
        // several keys in one read
        {"ab\x1b[Ac\x1b[21~\r", {'a', 'b', 0x4800, 'c', 0x4400, 13}},
        // ESC ESC: the first is a key of its own
        {"\x1b\x1b[B", {27, 0x5000}},
        // ESC and a key that is no letter: both keys
        {"\x1b\r", {27, 13}},
        // unknown sequences are dropped whole, what follows is kept
        {"\x1b[99~q", {'q'}},    {"\x1b[?1;2cq", {'q'}},  {"\x1bOzq", {'q'}},
        {"\x1b[[Zq", {'q'}},     {"\x1b[5;5;5;5;5;5;5;5;5;5;5Aq", {'q'}},
        // a control byte inside a sequence ends it and counts
        {"\x1b[1\r", {13}},
        {"\0", {}},
    };
    for (const auto& c : kCases) {
        KeyDecoder d;
        const std::string bytes = c.bytes[0] ? std::string(c.bytes) : std::string(1, '\0');
        EXPECT_EQ(feed_all(d, bytes), c.keys) << testing::PrintToString(bytes);
        EXPECT_FALSE(d.pending()) << testing::PrintToString(bytes);
    }
}

TEST(KeyDecoder, SequencesSplitAcrossReadsAndTheLoneEsc) {
    KeyDecoder d;
    EXPECT_TRUE(feed_all(d, "\x1b").empty());
    EXPECT_TRUE(d.pending());
    EXPECT_TRUE(feed_all(d, "[1").empty());
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(feed_all(d, "9~"), (std::vector<int>{0x4200}));
    EXPECT_FALSE(d.pending());

    struct {
        const char* bytes;
        std::vector<int> keys;
    } const kTimeouts[] = {
        {"\x1b", {27}},          // ESC alone
        {"\x1b[", {27, '['}},    // ESC and one more byte: those two keys
        {"\x1bO", {27, 'O'}},
        {"\x1b[1", {}},          // a sequence cut off later is dropped
        {"\x1b[[", {}},
        {"", {}},
    };
    for (const auto& t : kTimeouts) {
        KeyDecoder k;
        EXPECT_TRUE(feed_all(k, t.bytes).empty());
        EXPECT_EQ(k.timeout(), t.keys) << testing::PrintToString(std::string(t.bytes));
        EXPECT_FALSE(k.pending());
        // and the decoder is ready for the next key
        EXPECT_EQ(feed_all(k, "\x1b[A"), (std::vector<int>{0x4800}));
    }
}

TEST(KeyDecoder, Utf8FromTheSysopsTerminal) {
    const Case kCases[] = {
        {"\xc3\xa9", {0x82}},          // é
        {"\xe2\x94\x80", {0xC4}},      // box line
        {"\xc3\x9c" "a", {0x9A, 'a'}},  // Ü
        {"\xe2\x82\xac", {}},          // the euro sign has no CP437 glyph
        {"\xf0\x9f\x98\x80z", {'z'}},  // nor has an emoji
        {"\xc3" "A", {'A'}},           // a broken character is dropped
        {"\xa9z", {'z'}},              // a stray continuation byte too
    };
    for (const auto& c : kCases) {
        KeyDecoder d;
        d.set_utf8(true);
        EXPECT_EQ(feed_all(d, c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
    }
    // a character cut off is dropped at the pause
    KeyDecoder cut;
    cut.set_utf8(true);
    EXPECT_TRUE(feed_all(cut, "\xe2\x94").empty());
    EXPECT_TRUE(cut.pending());
    EXPECT_TRUE(cut.timeout().empty());
    EXPECT_FALSE(cut.pending());

    // without UTF-8 a high byte is a key of its own
    KeyDecoder raw;
    EXPECT_EQ(feed_all(raw, "\x82\xc4"), (std::vector<int>{0x82, 0xC4}));
}

}  // namespace
}  // namespace varnelle
