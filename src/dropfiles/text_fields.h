// Helpers the drop-file formats share: the tolerant number conversion, trimming, substrings
// that never run past the text, fixed-width binary text fields and numbers written as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnelle {

// The number the text begins with: blanks are skipped, an optional sign, digits with an
// optional decimal point and exponent (E or D); reading stops at the first character that
// cannot belong to a number. A text without a number gives 0.
double text_number(std::string_view text);

// The tolerant conversion into a field: rounded to the nearest integer and saturated to the
// field's range (hosts write 4294967295 for "no limit").
std::int16_t text_to_i16(std::string_view text);
std::int32_t text_to_i32(std::string_view text);

std::int16_t saturate_i16(long long v);
std::int32_t saturate_i32(long long v);
// One-byte fields hold 0 to 255: values outside are clamped, never wrapped.
std::uint8_t saturate_byte(long long v);

// Decimal without blanks ("42", "-1"), or with the leading blank that stands before a number
// that is not negative (" 42", "-1").
std::string number_text(long long v);
std::string number_text_blank(long long v);

// Blanks (spaces) removed at both ends, at the start, at the end.
std::string trim_blanks(std::string_view text);
std::string trim_left(std::string_view text);
std::string trim_right(std::string_view text);
// Every NUL turned into a blank, then blanks removed at both ends: fixed-width binary text
// fields where a zero byte counts as a blank.
std::string trim_field(std::string_view text);
// Every NUL turned into a blank, nothing trimmed.
std::string nul_to_blank(std::string_view text);
std::string to_upper(std::string_view text);

// Substrings by character position (1-based), never past the text: the first n, the last n,
// n from position `start` (all from there when n is npos).
std::string text_left(std::string_view text, std::size_t n);
std::string text_right(std::string_view text, std::size_t n);
std::string text_mid(std::string_view text, std::size_t start, std::size_t n = std::string_view::npos);

// Minute of the day of an "hh:mm" text: the first two and the last two characters.
std::int16_t minute_of_hhmm(std::string_view hhmm);

// Line n (1-based) of a file read as lines; empty when the file has fewer lines.
std::string_view line_of(const std::vector<std::string>& lines, std::size_t n);
// The first `count` lines, each trimmed at both ends, lines past the end empty.
std::vector<std::string> trimmed_lines(const std::vector<std::string>& lines, std::size_t count);
// The first `count` lines as read, lines past the end empty.
std::vector<std::string> untrimmed_lines(const std::vector<std::string>& lines, std::size_t count);

// Binary records: all `width` bytes of a field as characters (NULs included), and a text
// written into a field, cut to its width and padded with `pad`.
std::string field_chars(std::span<const std::byte> rec, std::size_t offset, std::size_t width);
void put_field(std::span<std::byte> rec, std::size_t offset, std::size_t width, std::string_view text,
               char pad = ' ');
// The bytes of a file as read, at least `size` long: bytes past the end are zeros.
std::vector<std::byte> zero_extended(std::vector<std::byte> bytes, std::size_t size);

}  // namespace varnelle
