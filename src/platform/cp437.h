// The PC character set (code page 437) against Unicode: every one of the 256 glyphs of the
// text screen, the control range 1-31 and 127 included, as the screen shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnelle {

// The Unicode code point of CP437 glyph `ch` (0 is a blank).
char32_t cp437_to_unicode(std::uint8_t ch);
// The glyph as UTF-8.
std::string cp437_to_utf8(std::uint8_t ch);
// The CP437 glyph that shows code point `cp`, or -1 when the code page has none.
int cp437_from_unicode(char32_t cp);
// A whole CP437 text as UTF-8.
std::string cp437_text_to_utf8(std::string_view text);

}  // namespace varnelle
