// Charset conversion for the importer: UTF-8 decoded by hand (overlong forms, surrogates
// and cut sequences refused), the Latin sets through their code points, then the CP437 table.
#include "jam/charset.h"

#include <array>
#include <cstdint>

#include "platform/cp437.h"

namespace varnelle::import {
namespace {

std::string upper_token(std::string_view v) {
    std::size_t b = 0;
    while (b < v.size() && (v[b] == ' ' || v[b] == '\t')) ++b;
    std::string out;
    for (std::size_t i = b; i < v.size() && v[i] != ' ' && v[i] != '\t'; ++i)
        out += static_cast<char>(v[i] >= 'a' && v[i] <= 'z' ? v[i] - 32 : v[i]);
    return out;
}

// CP1252's 0x80 to 0x9F; 0 where it has no character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t latin9(unsigned char b) {
    switch (b) {
        case 0xA4: return 0x20AC;
        case 0xA6: return 0x0160;
        case 0xA8: return 0x0161;
        case 0xB4: return 0x017D;
        case 0xB8: return 0x017E;
        case 0xBC: return 0x0152;
        case 0xBD: return 0x0153;
        case 0xBE: return 0x0178;
        default: return b;
    }
}

void put(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
        return;
    }
    int g = cp437_from_unicode(cp);
    out += g < 0 ? '?' : static_cast<char>(g);
}

// Length of the UTF-8 character at `at` (1 to 4) and its code point; 0 when the bytes there
// are no whole, shortest-form character.
std::size_t utf8_char(std::string_view t, std::size_t at, char32_t& cp) {
    auto b = static_cast<unsigned char>(t[at]);
    std::size_t len;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (t.size() - at < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        auto c = static_cast<unsigned char>(t[at + i]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool is_utf8(std::string_view t) {
    char32_t cp;
    for (std::size_t i = 0; i < t.size();) {
        std::size_t n = utf8_char(t, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace

Charset charset_of_kludge(std::string_view value) {
    std::string name = upper_token(value);
    if (name == "UTF-8" || name == "UTF8") return Charset::kUtf8;
    if (name == "LATIN-1" || name == "ISO-8859-1" || name == "ISO8859-1" || name == "LATIN1")
        return Charset::kLatin1;
    if (name == "LATIN-9" || name == "ISO-8859-15" || name == "ISO8859-15" || name == "LATIN9")
        return Charset::kLatin9;
    if (name == "CP1252" || name == "WINDOWS-1252") return Charset::kCp1252;
    return Charset::kAsIs;
}

std::string to_cp437(std::string_view text, Charset set) {
    if (set == Charset::kAsIs) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        switch (set) {
            case Charset::kUtf8: {
                char32_t cp = 0;
                std::size_t n = utf8_char(text, i, cp);
                if (n == 0) {
                    out += '?';
                    ++i;
                } else {
                    put(out, cp);
                    i += n;
                }
                continue;
            }
            case Charset::kLatin1: put(out, b); break;
            case Charset::kLatin9: put(out, latin9(b)); break;
            case Charset::kCp1252: {
                char32_t cp = b < 0xA0 ? kCp1252High[b - 0x80] : b;
                if (cp == 0) out += '?';
                else put(out, cp);
                break;
            }
            case Charset::kAsIs: break;
        }
        ++i;
    }
    return out;
}

std::string fit_bytes(std::string_view text, std::size_t width) {
    if (text.size() <= width) return std::string(text);
    if (!is_utf8(text)) return std::string(text.substr(0, width));
    std::size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

}  // namespace varnelle::import
