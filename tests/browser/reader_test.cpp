// The reader's pure pieces: answers as numbers, the text cut into lines, the paging below the
// header, the flag words and the number the number prompt looks for.
#include "browser/reader.h"

#include <gtest/gtest.h>

namespace varnelle {
namespace {

TEST(AnswerNumber, TakesTheNumberTheAnswerBeginsWith) {
    // Leading blanks and a sign are accepted, and reading stops at the first character that is no
    // digit, so "2.5" is 2. An answer without a number gives 0, the same as a typed zero. A number
    // too long for 64 bits gives a large positive value and does not wrap.
    struct {
        const char* answer;
        std::int64_t value;
    } const kCases[] = {
        {"", 0}, {"abc", 0}, {"40", 40}, {"40x", 40}, {"-1", -1}, {"-3", -3}, {"2.5", 2},
        {" 7", 7}, {"+5", 5}, {"N", 0}, {"-", 0}, {"99999999999999999999999", 922337203685477571},
    };
    for (const auto& c : kCases) EXPECT_EQ(answer_number(c.answer), c.value) << c.answer;
}

// Feeds the text whole, or in pieces when a size is given. One splitter serves all pieces, so an
// unfinished line must carry over from one feed to the next.
std::vector<std::string> split(std::string_view text, std::size_t piece = 0) {
    TextSplitter s;
    std::vector<std::string> lines;
    if (piece == 0) {
        s.feed(text, lines);
    } else {
        for (std::size_t at = 0; at < text.size(); at += piece) s.feed(text.substr(at, piece), lines);
    }
    return lines;
}

TEST(TextSplitter, CarriageReturnEndsALineAndLineFeedBelongsToIt) {
    const std::string text = "XY\r\nZW\rUV";
    // "UV" is missing because no carriage return ends it; the line feed after the first one opens
    // the next line.
    const std::vector<std::string> expected = {"XY", "\nZW"};
    EXPECT_EQ(split(text), expected);
    // the same when the bytes arrive one at a time (the text is read in pieces)
    EXPECT_EQ(split(text, 1), expected);
    EXPECT_TRUE(split("").empty());
    EXPECT_EQ(split("\r\r"), (std::vector<std::string>{"", ""}));
}

TEST(TextSplitter, KeepsOnlyTheFirst80CharactersOfALine) {
    std::string long_line;
    for (int i = 0; i < 100; ++i) long_line += static_cast<char>('0' + i % 10);
    // In pieces of 7 the limit of 80 falls inside the piece that starts at 77, so the length must
    // be counted across feeds. The last 20 characters are dropped, not wrapped into another line.
    auto lines = split(long_line + "\rnext\r", 7);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], long_line.substr(0, 80));
    EXPECT_EQ(lines[1], "next");
}

TEST(MessageTextRecord, PaddedWithBlanksTo81) {
    auto rec = message_text_record("Hi");
    EXPECT_EQ(static_cast<char>(rec[0]), 'H');
    EXPECT_EQ(static_cast<char>(rec[1]), 'i');
    for (std::size_t i = 2; i < rec.size(); ++i) EXPECT_EQ(static_cast<char>(rec[i]), ' ');
    // Only 80 characters of text fit; the last of the 81 bytes stays blank even when the text is
    // longer.
    auto full = message_text_record(std::string(90, 'x'));
    EXPECT_EQ(static_cast<char>(full[79]), 'x');
    EXPECT_EQ(static_cast<char>(full[80]), ' ');
}

TEST(TextPaging, FirstPageHolds14LessOptionalLinesThen22) {
    // With one optional line the first page ends at 13 and the second covers 14 to 35, leaving 36
    // to 40 for a third. An empty text still has one page, whose range 1 to 0 is empty. The page 2
    // columns are 0 where there is no such page.
    struct {
        std::int64_t lines;
        int optional;
        std::int64_t pages;
        std::int64_t page1_last, page2_first, page2_last;
    } const kCases[] = {
        {0, 0, 1, 0, 0, 0},     {14, 0, 1, 14, 0, 0},  {15, 0, 2, 14, 15, 15},
        {36, 0, 2, 14, 15, 36}, {37, 0, 3, 14, 15, 36}, {12, 2, 1, 12, 0, 0},
        {13, 2, 2, 12, 13, 13}, {40, 1, 3, 13, 14, 35},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, e = " << c.optional);
        EXPECT_EQ(text_page_count(c.lines, c.optional), c.pages);
        auto p1 = text_page_lines(1, c.lines, c.optional);
        EXPECT_EQ(p1.first, 1);
        EXPECT_EQ(p1.last, c.page1_last);
        if (c.pages > 1) {
            auto p2 = text_page_lines(2, c.lines, c.optional);
            EXPECT_EQ(p2.first, c.page2_first);
            EXPECT_EQ(p2.last, c.page2_last);
        }
    }
}

TEST(FlagWords, InTheReadersOrderWithoutBlanks) {
    EXPECT_EQ(flag_words(0x1D), "<PRIVATE><ECHO><RECEIVED><DELETED>");
    EXPECT_EQ(flag_words(0), "<PUBLIC>");
    // Clearing 0x04 turns <PRIVATE> into <PUBLIC>, so one of the two words shows in each case.
    // Seven bits are set here but only five other words appear: some bits have no word.
    EXPECT_EQ(flag_words(0xFF & ~0x04), "<PUBLIC><ECHO><HAS REPLIES><RECEIVED><DELETED><PERMANENT>");
}

TEST(ChosenMessageNumber, FollowsTheNumberPromptRules) {
    // pointer 5, first listed 10, low 3, high 500
    struct {
        // "N" takes the pointer, or the first listed number when the pointer is 0. Text and "0"
        // also take the first listed. Numbers below the low one are raised to 3, while those above
        // the high one give no number; 500 itself is still accepted.
        const char* answer;
        std::int32_t pointer;
        std::optional<std::int64_t> number;
    } const kCases[] = {
        {"40", 5, 40},    {"n", 5, 5},     {"N", 0, 10},    {"abc", 5, 10}, {"1", 5, 3},
        {"-1", 5, 3},     {"501", 5, std::nullopt}, {"500", 5, 500}, {"0", 5, 10},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(chosen_message_number(c.answer, c.pointer, 10, 3, 500), c.number) << c.answer;
    // an empty list: nothing listed, the low number is looked for (and will not be found)
    EXPECT_EQ(chosen_message_number("x", 0, 0, 3, 500), 3);
}

}  // namespace
}  // namespace varnelle
