// The caller's character set at the line: the PC character set (CP437) as it is, or UTF-8
// both ways. Everything inside the door stays CP437; only the caller's line converts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelle {

enum class CallerCharset { cp437, utf8 };

// PORTICO_CHARSET: auto (also when unset or empty) leaves the choice to the terminal probe.
enum class CharsetSetting { automatic, cp437, utf8 };
// The setting a PORTICO_CHARSET value names (auto, cp437 or utf8, in any letter case), or
// nothing for any other value.
std::optional<CharsetSetting> charset_setting(const std::optional<std::string>& value);

// Bytes 0 to 127 as they are (text, controls, escape sequences), 128 to 255 as the UTF-8 form
// of their CP437 glyph.
std::string cp437_to_caller_utf8(std::string_view text);

// A UTF-8 caller's input back into CP437, one read at a time: ASCII passes as it is, a
// character CP437 shows in 128 to 255 becomes that byte, anything else is dropped (characters
// CP437 lacks, invalid and overlong forms, lone continuation bytes). A sequence cut at the end
// of one read is completed by the next.
class Utf8Reader {
public:
    void feed(std::string_view in, std::string& out);
    void reset() { need_ = 0; }

private:
    char32_t code_ = 0;
    char32_t least_ = 0;  // the smallest code point of this length (shorter forms are overlong)
    int need_ = 0;        // continuation bytes still to come
};

}  // namespace varnelle
