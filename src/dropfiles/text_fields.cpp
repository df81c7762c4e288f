// The tolerant number conversion, trimming and field helpers of the drop-file formats.
#include "dropfiles/text_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varnelle {

namespace {

// Parsing, trimming and field access that give a result for odd input instead of failing: a text
// without a number reads as 0, a value out of range goes to the nearest limit, and positions past
// the end yield nothing or are skipped. text_number does the parsing, and the conversions to
// integers round and saturate what it returns. A tab counts as a blank only inside text_number;
// the trimming functions remove spaces alone.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exponents beyond this already overflow a double either way.
constexpr long kExponentCap = 100000;

// The limits are tested before the cast, because casting a double outside the range of Int is
// undefined. Rounding follows the current mode, by default ties to even: 2.5 gives 2 and 3.5 gives
// 4. For 32 bits, 4294967295 becomes 2147483647.
template <typename Int>
Int saturate_double(double v) {
    // NaN fails both comparisons below and would otherwise reach the cast.
    if (std::isnan(v)) return 0;
    const double r = std::nearbyint(v);
    if (r <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    if (r >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    return static_cast<Int>(r);
}

}  // namespace

// Reads from left to right and also skips blanks between the digits: "-1 2.5E1x" collects 12, then
// 12.5, multiplies by 10 and stops at the x, which gives -125.
double text_number(std::string_view text) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && is_blank(text[i])) ++i;
    };
    skip();
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    double mantissa = 0;
    bool any_digit = false;
    // Skipping after each digit joins groups, so "1 000" reads as 1000.
    for (skip(); i < text.size() && is_digit(text[i]); ++i, skip()) {
        mantissa = mantissa * 10 + (text[i] - '0');
        any_digit = true;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        for (skip(); i < text.size() && is_digit(text[i]); ++i, skip()) {
            // The first decimal counts tenths and the next hundredths: ".25" adds 0.2 and then
            // 0.05.
            mantissa += (text[i] - '0') * scale;
            scale /= 10;
            any_digit = true;
        }
    }
    // Returning here for zero also keeps "0E999" from multiplying 0 by infinity, which would give
    // NaN, and "-0" from giving a negative zero.
    if (!any_digit || mantissa == 0) return 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        ++i;
        skip();
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        // An exponent letter with no digits after it leaves this at 0, so the value is multiplied
        // by 1. The cap at every digit keeps a long run of digits from overflowing the long.
        long exponent = 0;
        for (skip(); i < text.size() && is_digit(text[i]); ++i, skip())
            exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentCap);
        mantissa *= std::pow(10.0, static_cast<double>(exp_negative ? -exponent : exponent));
    }
    return negative ? -mantissa : mantissa;
}

std::int16_t text_to_i16(std::string_view text) { return saturate_double<std::int16_t>(text_number(text)); }
std::int32_t text_to_i32(std::string_view text) { return saturate_double<std::int32_t>(text_number(text)); }

std::int16_t saturate_i16(long long v) {
    return static_cast<std::int16_t>(std::clamp<long long>(v, std::numeric_limits<std::int16_t>::min(),
                                                           std::numeric_limits<std::int16_t>::max()));
}

std::int32_t saturate_i32(long long v) {
    return static_cast<std::int32_t>(std::clamp<long long>(v, std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()));
}

std::uint8_t saturate_byte(long long v) { return static_cast<std::uint8_t>(std::clamp<long long>(v, 0, 255)); }

std::string number_text(long long v) { return std::to_string(v); }

std::string number_text_blank(long long v) { return v < 0 ? std::to_string(v) : " " + std::to_string(v); }

std::string trim_left(std::string_view text) {
    // A text of blanks only has no start; passing npos on to substr would throw.
    const auto start = text.find_first_not_of(' ');
    return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::string trim_right(std::string_view text) {
    const auto end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string trim_blanks(std::string_view text) { return trim_right(trim_left(text)); }

std::string nul_to_blank(std::string_view text) {
    std::string s(text);
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

std::string trim_field(std::string_view text) { return trim_blanks(nul_to_blank(text)); }

// Changes only the ASCII letters a to z, whatever the locale; all other bytes stay as they are.
std::string to_upper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string text_left(std::string_view text, std::size_t n) { return std::string(text.substr(0, n)); }

std::string text_right(std::string_view text, std::size_t n) {
    // The comparison comes first because size() - n would wrap round when n is larger than the
    // text.
    return std::string(n >= text.size() ? text : text.substr(text.size() - n));
}

std::string text_mid(std::string_view text, std::size_t start, std::size_t n) {
    // substr throws for a start beyond the end, so such a start gives an empty text; too large a
    // count is simply cut.
    if (start < 1 || start > text.size()) return {};
    return std::string(text.substr(start - 1, n));
}

// "14:35" gives 14 * 60 + 35 = 875. "9:05" works too: its first two characters are "9:", and the
// number stops at the colon, which gives 545. An empty text gives 0.
std::int16_t minute_of_hhmm(std::string_view hhmm) {
    return saturate_i16(static_cast<long long>(text_to_i16(text_left(hhmm, 2))) * 60 +
                        text_to_i16(text_right(hhmm, 2)));
}

// The view points into the vector's string, so it must not outlive the vector or a change to that
// line.
std::string_view line_of(const std::vector<std::string>& lines, std::size_t n) {
    if (n < 1 || n > lines.size()) return {};
    return lines[n - 1];
}

std::vector<std::string> trimmed_lines(const std::vector<std::string>& lines, std::size_t count) {
    std::vector<std::string> out(count);
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) out[i] = trim_blanks(lines[i]);
    return out;
}

std::vector<std::string> untrimmed_lines(const std::vector<std::string>& lines, std::size_t count) {
    std::vector<std::string> out(count);
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) out[i] = lines[i];
    return out;
}

std::string field_chars(std::span<const std::byte> rec, std::size_t offset, std::size_t width) {
    std::string out;
    // A field that runs past the record gives fewer characters, down to none.
    for (std::size_t i = 0; i < width && offset + i < rec.size(); ++i) out += static_cast<char>(rec[offset + i]);
    return out;
}

void put_field(std::span<std::byte> rec, std::size_t offset, std::size_t width, std::string_view text,
               char pad) {
    // Bytes beyond the end of the record are left out without an error.
    for (std::size_t i = 0; i < width && offset + i < rec.size(); ++i)
        rec[offset + i] = static_cast<std::byte>(i < text.size() ? text[i] : pad);
}

// Only lengthens: input longer than size keeps its full length, so a caller that needs an exact
// size must cut it.
std::vector<std::byte> zero_extended(std::vector<std::byte> bytes, std::size_t size) {
    if (bytes.size() < size) bytes.resize(size, std::byte{0});
    return bytes;
}

}  // namespace varnelle
