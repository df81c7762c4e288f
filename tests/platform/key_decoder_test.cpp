// The sysop's terminal keys into PC key codes: xterm and Linux console sequences, the lone
// ESC after its pause, Alt letters, backspace and UTF-8.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc_keys.h"

namespace varnelle {
namespace {

using namespace pc_key;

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
        {"\x1b[A", {kUp}},      {"\x1b[B", {kDown}},    {"\x1b[C", {kRight}},
        {"\x1b[D", {kLeft}},    {"\x1bOA", {kUp}},      {"\x1bOB", {kDown}},
        {"\x1bOC", {kRight}},   {"\x1bOD", {kLeft}},    {"\x1b[H", {kHome}},
        {"\x1bOH", {kHome}},    {"\x1b[1~", {kHome}},   {"\x1b[7~", {kHome}},
        {"\x1bOR", {kF3}},      {"\x1b[13~", {kF3}},    {"\x1b[[C", {kF3}},
        {"\x1bOS", {kF4}},      {"\x1b[14~", {kF4}},    {"\x1b[[D", {kF4}},
        {"\x1b[15~", {kF5}},    {"\x1b[[E", {kF5}},     {"\x1b[18~", {kF7}},
        {"\x1b[19~", {kF8}},    {"\x1b[20~", {kF9}},    {"\x1b[21~", {kF10}},
        {"\x1bx", {kAltX}},     {"\x1bX", {kAltX}},     {"\x1bn", {kAltN}},
        {"\x1b[1;5A", {kUp}},  // a modified arrow is still the arrow
        {"\x7f", {kBackspace}}, {"\b", {kBackspace}},   {"\r", {kEnter}},
        {"\x03", {3}},          {"a", {'a'}},           {"Z", {'Z'}},
        // several keys in one read
        {"ab\x1b[Ac\x1b[21~\r", {'a', 'b', kUp, 'c', kF10, kEnter}},
        // ESC ESC: the first is a key of its own
        {"\x1b\x1b[B", {kEsc, kDown}},
        // ESC and a key that is no letter: both keys
        {"\x1b\r", {kEsc, kEnter}},
        // unknown sequences are dropped whole, what follows is kept
        {"\x1b[99~q", {'q'}},   {"\x1b[?1;2cq", {'q'}}, {"\x1bOzq", {'q'}},
        {"\x1b[[Zq", {'q'}},     {"\x1b[5;5;5;5;5;5;5;5;5;5;5Aq", {'q'}},
        // a control byte inside a sequence ends it and counts
        {"\x1b[1\r", {kEnter}},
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
    EXPECT_EQ(feed_all(d, "9~"), (std::vector<int>{kF8}));
    EXPECT_FALSE(d.pending());

    struct {
        const char* bytes;
        std::vector<int> keys;
    } const kTimeouts[] = {
        {"\x1b", {kEsc}},        // ESC alone
        {"\x1b[", {kEsc, '['}},  // ESC and one more byte: those two keys
        {"\x1bO", {kEsc, 'O'}},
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
        EXPECT_EQ(feed_all(k, "\x1b[A"), (std::vector<int>{kUp}));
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
