// The code page 437 table: the screen's glyphs as Unicode and back.
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace varnelle {
namespace {

// Bytes map to Unicode code points and on to UTF-8, with control codes drawn as glyphs here, so
// 0x0A is a picture and not a line end. The reverse lookup takes a code point and returns the
// byte, or -1 when the page has no such glyph.
TEST(Cp437, GlyphsAsUtf8) {
    struct {
        std::uint8_t ch;
        const char* utf8;
    } const kCases[] = {
        {0x00, " "},  {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0A, "◙"},
        {0x18, "↑"},  {0x19, "↓"}, {0x1A, "→"}, {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "},
        {'A', "A"},   {'~', "~"},  {0x7F, "⌂"}, {0x80, "Ç"}, {0x9B, "¢"}, {0xB0, "░"},
        {0xB3, "│"},  {0xC4, "─"}, {0xC9, "╔"}, {0xDB, "█"}, {0xE1, "ß"}, {0xE3, "π"},
        {0xF9, "∙"},  {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00a0"},
    };
    for (const auto& c : kCases) EXPECT_EQ(cp437_to_utf8(c.ch), c.utf8) << int{c.ch};
    EXPECT_EQ(cp437_text_to_utf8("\xc9\xcd\xbb ok"), "╔═╗ ok");
}

TEST(Cp437, EveryGlyphComesBackFromItsCodePoint) {
    // Starts at 1 because byte 0 also draws as a space, and a space comes back as 32.
    for (int ch = 1; ch < 256; ++ch)
        EXPECT_EQ(cp437_from_unicode(cp437_to_unicode(static_cast<std::uint8_t>(ch))), ch) << ch;
    EXPECT_EQ(cp437_from_unicode(U' '), 32);
    EXPECT_EQ(cp437_from_unicode(U'€'), -1);
    EXPECT_EQ(cp437_from_unicode(U'é'), 0x82);
}

}  // namespace
}  // namespace varnelle
