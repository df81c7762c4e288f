// The caller's character set: every CP437 byte out as UTF-8 and back, UTF-8 input cut over
// reads, invalid and foreign input dropped, and the PORTICO_CHARSET values.
#include "platform/caller_charset.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"

namespace varnelle {
namespace {

// Screen bytes go out through cp437_to_caller_utf8 a string at a time, and Utf8Reader turns typed
// UTF-8 back, appending what it decodes to the string it is given. Bytes below 0x80 pass unchanged
// both ways, and the rest go through the glyph table. The reader carries an unfinished sequence
// from one feed to the next, so each input gets a fresh reader.
TEST(CallerCharset, AllBytesGoOutAndComeBack) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string out = cp437_to_caller_utf8(byte);
        // The glyph table draws 0x1B as an arrow and 0x7F as a house, so below 0x80 the byte
        // itself is the expected output.
        if (b < 0x80) EXPECT_EQ(out, byte) << b;  // controls and escape sequences as they are
        else EXPECT_EQ(out, cp437_to_utf8(static_cast<std::uint8_t>(b))) << b;
        std::string back;
        Utf8Reader reader;
        reader.feed(out, back);
        EXPECT_EQ(back, byte) << b;
    }
    EXPECT_EQ(cp437_to_caller_utf8("\xDB\xB2\xB1\xB0\xC9\xCD\xBB"), "█▓▒░╔═╗");
    EXPECT_EQ(cp437_to_caller_utf8("\x1b[1;33m\xC4\xC4\r\n"), "\x1b[1;33m──\r\n");
}

TEST(CallerCharset, Utf8InputCutAnywhereIsKeptWhole) {
    // The literals are split because b and c are hex digits and would otherwise join the escape
    // before them.
    const std::string typed = "a\xC3\xA9" "b\xE2\x95\x94" "c";  // a é b ╔ c
    const std::string want = "a\x82" "b\xC9" "c";
    // At cut 2 the first feed ends in C3 and the second starts with A9; cuts 0 and 8 make one feed
    // empty.
    for (std::size_t cut = 0; cut <= typed.size(); ++cut) {
        Utf8Reader reader;
        std::string got;
        reader.feed(typed.substr(0, cut), got);
        reader.feed(typed.substr(cut), got);
        EXPECT_EQ(got, want) << "cut at " << cut;
    }
}

// A broken sequence must not swallow what follows: in E2 C3 A9 the E2 is dropped and C3 A9 still
// gives 0x82.
TEST(CallerCharset, InvalidAndForeignInputIsDropped) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } const kCases[] = {
        {"lone continuation byte", "a\x80" "b", "ab"},
        {"sequence cut by ASCII", "a\xE2\x95" "b", "ab"},
        {"sequence cut by a new start", "\xE2\xC3\xA9", "\x82"},
        {"overlong slash", "\xC0\xAF/", "/"},
        {"overlong three-byte", "\xE0\x80\xAF" "x", "x"},
        {"surrogate", "\xED\xA0\x80" "x", "x"},
        {"past U+10FFFF", "\xF4\x90\x80\x80" "x", "x"},
        {"F5 and FF", "\xF5\xFF" "x", "x"},
        {"not in CP437 (euro, CJK, emoji)", "\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80" "x", "x"},
        {"a glyph of the control range stays out", "\xE2\x98\xBA\xE2\x8C\x82" "x", "x"},  // ☺ ⌂
        {"no-break space", "\xC2\xA0", "\xFF"},
        {"CR and DEL pass", "\r\x7f", "\r\x7f"},
    };
    for (const Case& c : kCases) {
        Utf8Reader reader;
        std::string got;
        reader.feed(c.in, got);
        EXPECT_EQ(got, c.out) << c.name;
    }
}

// An empty result means the value is not recognised, unlike unset or empty text, which select
// automatic.
TEST(CallerCharset, SettingValues) {
    struct Case {
        std::optional<std::string> value;
        std::optional<CharsetSetting> setting;
    } const kCases[] = {
        {std::nullopt, CharsetSetting::automatic}, {"", CharsetSetting::automatic},
        {"auto", CharsetSetting::automatic},       {"CP437", CharsetSetting::cp437},
        {"utf8", CharsetSetting::utf8},            {"UTF8", CharsetSetting::utf8},
        {"utf-8", std::nullopt},                   {"latin1", std::nullopt},
        {" utf8", std::nullopt},
    };
    for (const Case& c : kCases) EXPECT_EQ(charset_setting(c.value), c.setting) << c.value.value_or("(unset)");
}

}  // namespace
}  // namespace varnelle
