// The tolerant number conversion, trimming and number writing shared by the drop-file formats.
#include "dropfiles/text_fields.h"

#include <gtest/gtest.h>

namespace varnelle {
namespace {

// Pins down the conversions the drop-file formats share, mostly with tables of input and expected
// result. Reading a number never fails: it takes what it can from the front of the text, gives 0
// when there is nothing to take, and stops at the limits of the target type. Writing, clamping,
// trimming and cutting substrings each have a test of their own.
TEST(TextFields, TolerantNumberIsRoundedAndSaturatedToTheField) {
    // D serves as an exponent letter like E, so "1.5D2" is 150, and an exponent letter without
    // digits is ignored. A huge exponent saturates, but a zero in front of it stays zero.
    struct Case {
        const char* text;
        std::int16_t as_i16;
        std::int32_t as_i32;
    } const kCases[] = {
        {"42", 42, 42},
        {"   42 minutes", 42, 42},
        {"-17", -17, -17},
        {"+5", 5, 5},
        {"1 2 3", 123, 123},  // blanks inside the number are skipped too
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {"2.5", 2, 2},  // to the nearest, halves to even
        {"3.5", 4, 4},
        {"-2.6", -3, -3},
        {"1E3", 1000, 1000},
        {"1.5D2", 150, 150},
        {"7E", 7, 7},
        {"40000", 32767, 40000},
        {"-40000", -32768, -40000},
        {"4294967295", 32767, 2147483647},  // "no limit" from a host that writes unsigned
        {"-99999999999", -32768, -2147483647 - 1},
        {"1E999999999999", 32767, 2147483647},
        {"99999999999999999999999999999999999999", 32767, 2147483647},
        {"0E999999", 0, 0},
        {"COM2:", 0, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(text_to_i16(c.text), c.as_i16) << '"' << c.text << '"';
        EXPECT_EQ(text_to_i32(c.text), c.as_i32) << '"' << c.text << '"';
    }
}

TEST(TextFields, NumbersAreWrittenWithOrWithoutTheLeadingBlank) {
    // The leading blank stands in the place of the sign, so a negative number has none.
    EXPECT_EQ(number_text(30), "30");
    EXPECT_EQ(number_text(-1), "-1");
    EXPECT_EQ(number_text_blank(30), " 30");
    EXPECT_EQ(number_text_blank(0), " 0");
    EXPECT_EQ(number_text_blank(-1), "-1");
}

// Wrapping would turn 256 into 0 and 300 into 44.
TEST(TextFields, OneByteFieldsClampInsteadOfWrapping) {
    EXPECT_EQ(saturate_byte(300), 255);
    EXPECT_EQ(saturate_byte(256), 255);
    EXPECT_EQ(saturate_byte(-1), 0);
    EXPECT_EQ(saturate_byte(110), 110);
}

// trim_field also turns a NUL inside the text into a blank, while trim_blanks leaves NULs alone,
// even at the end.
TEST(TextFields, TrimmingCountsNulAsBlankOnlyInBinaryFields) {
    EXPECT_EQ(trim_blanks("  JOHN SMITH  "), "JOHN SMITH");
    EXPECT_EQ(trim_blanks(std::string("JOHN\0", 5)), std::string("JOHN\0", 5));
    EXPECT_EQ(trim_field(std::string("\0JOHN  \0\0", 9)), "JOHN");
    EXPECT_EQ(trim_field(std::string("JO\0HN", 5)), "JO HN");
    EXPECT_EQ(trim_field(std::string(4, '\0')), "");
}

// Positions in text_mid count from 1: "COM2:" from 4 is "2:". A start past the end gives nothing
// instead of failing.
TEST(TextFields, SubstringsNeverRunPastTheText) {
    EXPECT_EQ(text_left("AB", 5), "AB");
    EXPECT_EQ(text_right("AB", 5), "AB");
    EXPECT_EQ(text_right("12:30", 2), "30");
    EXPECT_EQ(text_mid("COM2:", 4), "2:");
    EXPECT_EQ(text_mid("COM", 4), "");
    EXPECT_EQ(text_mid("", 1, 2), "");
    EXPECT_EQ(minute_of_hhmm("12:30"), 750);
    EXPECT_EQ(minute_of_hhmm(""), 0);
}

}  // namespace
}  // namespace varnelle
