// The caller's character set at the line: CP437 out as UTF-8 and a caller's UTF-8 back in.
#include "platform/caller_charset.h"

#include <cstdint>

#include "platform/cp437.h"

namespace varnelle {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr char32_t kLastCodePoint = 0x10FFFF;

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

std::optional<CharsetSetting> charset_setting(const std::optional<std::string>& value) {
    if (!value || value->empty()) return CharsetSetting::automatic;
    const std::string v = lower(*value);
    if (v == "auto") return CharsetSetting::automatic;
    if (v == "cp437") return CharsetSetting::cp437;
    if (v == "utf8") return CharsetSetting::utf8;
    return std::nullopt;
}

std::string cp437_to_caller_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) out += c;
        else out += cp437_to_utf8(byte);
    }
    return out;
}

void Utf8Reader::feed(std::string_view in, std::string& out) {
    for (const char c : in) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (need_ > 0) {
            if ((byte & 0xC0) == 0x80) {
                code_ = (code_ << 6) | (byte & 0x3F);
                if (--need_ > 0) continue;
                if (code_ < least_ || code_ > kLastCodePoint || is_surrogate(code_)) continue;
                const int glyph = cp437_from_unicode(code_);
                // only the upper half: a glyph of the control range would arrive as a control
                if (glyph >= 0x80) out += static_cast<char>(glyph);
                continue;
            }
            need_ = 0;  // a sequence cut short is dropped; this byte starts afresh
        }
        if (byte < 0x80) {
            out += c;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            code_ = byte & 0x1F;
            least_ = 0x80;
            need_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            code_ = byte & 0x0F;
            least_ = 0x800;
            need_ = 2;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            code_ = byte & 0x07;
            least_ = 0x10000;
            need_ = 3;
        }
        // anything else (a lone continuation byte, C0, C1, F5 to FF) is no character
    }
}

}  // namespace varnelle
