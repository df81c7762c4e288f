// The search: letter case folded for ASCII and the CP437 letters, the text found anywhere in a
// field or a message text, and the found list written from the list work file.
#include "browser/search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/scan.h"
#include "browser_fixture.h"

namespace varnelle {
namespace {

using testing::BoardFixture;
using testing::HeaderSpec;

TEST(SearchFolding, CaseOfAsciiAndCp437LettersOnly) {
    const struct {
        unsigned char in, upper;
    } kCases[] = {
        {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'1', '1'},   {'[', '['},
        {'{', '{'},   {0x82, 0x90}, {0x90, 0x90},  // e acute
        {0x81, 0x9A}, {0x84, 0x8E}, {0x86, 0x8F}, {0x87, 0x80}, {0x91, 0x92},
        {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4}, {0xED, 0xE8},  // sigma, phi
        {0x85, 0x85}, {0xA0, 0xA0},  // a grave, a acute: CP437 has no capital for them
        {0xE1, 0xE1}, {0xC4, 0xC4},
    };
    for (const auto& c : kCases) EXPECT_EQ(cp437_upper(c.in), c.upper) << int(c.in);
}

TEST(SearchFolding, BlankTexts) {
    const struct {
        std::string text;
        bool blank;
    } kCases[] = {{"", true},         {"   ", true},  {"\x01\x02", true},
                  {" \t\x7f ", true}, {" a ", false}, {"\x82", false}};
    for (const auto& c : kCases) EXPECT_EQ(blank_search_text(c.text), c.blank) << c.text;
}

TEST(SearchFolding, FindsTheTextInAnyCaseAtItsFirstPlace) {
    const std::string pad(37, '.');  // longer than one sixteen-byte step
    const struct {
        std::string hay, text;
        std::size_t from, at;
    } kCases[] = {
        {"Hello World", "world", 0, 6},
        {"Hello World", "WORLD", 0, 6},
        {"Hello World", "lo w", 0, 3},
        {"Hello World", "worlds", 0, FoldedText::npos},
        {"Hello", "hello", 0, 0},
        {"Hell", "hello", 0, FoldedText::npos},
        {pad + "needle" + pad + "NEEDLE", "Needle", 0, 37},
        {pad + "needle" + pad + "NEEDLE", "Needle", 38, 80},
        {pad + "needlE", "NEEDLE", 0, 37},  // at the very end
        {pad + "nEedXe" + pad, "needle", 0,
         FoldedText::npos},                         // first and last fit, the middle not
        {pad + "Caf\x82" + pad, "CAF\x90", 0, 37},  // e acute and its capital
        {pad + "\x9A"
               "ber",
         "\x81"
         "BER",
         0, 37},
        {"a\xE4", "\xE5", 0, 1},  // sigma
        {"aaaaaaaaaaaaaaaaaaaaaaab", "aab", 0, 21},
    };
    for (const auto& c : kCases) {
        const FoldedText t(c.text);
        EXPECT_EQ(
            t.find(reinterpret_cast<const unsigned char*>(c.hay.data()), c.hay.size(), c.from),
            c.at)
            << c.hay << " / " << c.text;
    }
}

class Search : public BoardFixture {
  protected:
    // Headers with their texts in M0001.TXT at the given places (text order may differ from
    // header order), then the scan of a caller below sysop level.
    struct Msg {
        HeaderSpec header;
        std::string text{};
        std::int64_t text_at = -1;  // -1: after the previous text
    };
    void write(const std::vector<Msg>& messages) {
        std::string txt;
        RecordFile f(mwork("M0001.HDR"), kHeaderRecordLength);
        std::int64_t next = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            const Msg& m = messages[i];
            const std::int64_t at = m.text_at >= 0 ? m.text_at : next;
            if (txt.size() < static_cast<std::size_t>(at) + m.text.size())
                txt.resize(at + m.text.size(), '\r');
            txt.replace(static_cast<std::size_t>(at), m.text.size(), m.text);
            next = at + static_cast<std::int64_t>(m.text.size());
            auto rec = testing::header_bytes(m.header);
            put_u32(rec, kHdrTextOffset, static_cast<std::uint32_t>(at));
            put_u32(rec, kHdrTextLength, static_cast<std::uint32_t>(m.text.size()));
            f.write(static_cast<std::int64_t>(i + 1), rec);
        }
        std::ofstream(mwork("M0001.TXT"), std::ios::binary) << txt;
        const Viewer viewer{.user_name = "JOHN DOE", .security_level = 10, .sysop_level = 100};
        scan_files(mwork("M0001.HDR"), "M0001.MB1", "THREADS.MB1", viewer);
    }
    // The numbers of the found lines, in order; empty when nothing was found.
    std::vector<std::int32_t> found(const std::string& text, bool texts) {
        std::filesystem::remove("FOUND.MB1");
        const std::int64_t n = search_files(mwork("M0001.HDR"), texts ? mwork("M0001.TXT") : "",
                                            "M0001.MB1", "FOUND.MB1", FoldedText(text));
        std::vector<std::int32_t> numbers;
        if (n == 0) {
            EXPECT_FALSE(std::filesystem::exists("FOUND.MB1"));
            return numbers;
        }
        RecordFile out("FOUND.MB1", kListLineLength);
        EXPECT_EQ(out.record_count(), n);
        for (std::int64_t k = 1; k <= n; ++k)
            numbers.push_back(decode_list_line(out.read(k)).message_number);
        return numbers;
    }
};

TEST_F(Search, FindsInFromToSubjectAndTextsAmongWhatTheCallerSees) {
    const std::string big(std::size_t{3} << 20, 'x');  // a text larger than a block read
    write({
        {{.from = "Christopher Longname-Smith", .to = "All", .subject = "Hi", .number = 1},
         "one\r"},
        {{.from = "Ann", .to = "Ren\x82 Dupont", .subject = "Re: Hi", .number = 2},
         "two zebra\r",
         std::int64_t{4} << 20},
        {{.from = "Ann", .to = "All", .subject = "Caf\x82 au lait", .number = 3}, "three ze", 20},
        {{.from = "Ann",
          .to = "All",
          .subject = "Secret smith",
          .number = 4,
          .flags = kFlagPrivate},
         "zebra\r",
         std::int64_t{5} << 20},
        {{.from = "Ann", .to = "All", .subject = "Gone smith", .number = 5, .flags = kFlagDeleted},
         "zebra\r",
         (std::int64_t{5} << 20) + 10},
        {{.from = "Bob", .to = "All", .subject = "Long", .number = 6}, big + "ZEBRA"},
        // right after message 3's "three ze": "zebra" across two texts is in neither
        {{.from = "Bob", .to = "All", .subject = "Next", .number = 7}, "bra\r", 28},
    });
    const struct {
        std::string text;
        bool texts;
        std::vector<std::int32_t> numbers;
    } kCases[] = {
        {"SMITH", false, {1}},    // past the list's 14 columns; not the private or deleted one
        {"ren\x90", false, {2}},  // capital e acute
        {"caf\x82", false, {3}}, {"hi", false, {1, 2}}, {"zebra", false, {}},  // in texts only
        {"zebra", true, {2, 6}},  // texts out of header order, one larger than a block
        {"/", false, {}},        {"ann", true, {2, 3}},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(found(c.text, c.texts), c.numbers) << c.text << (c.texts ? " in texts" : "");
}

}  // namespace
}  // namespace varnelle
