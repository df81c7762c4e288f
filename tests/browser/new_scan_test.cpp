// The new-message scan's judgement of a conference from its header file, and the walk over
// the conferences from the current one on.
#include "browser/new_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser_fixture.h"
#include "import/jam_writer.h"
#include "jam/jam_base.h"
#include "jam/lastread.h"

namespace varnelle {
namespace {

using testing::BoardFixture;
using testing::HeaderSpec;

const Viewer kCaller{
    .user_name = "JOHN DOE", .alias = "", .security_level = 60, .sysop_level = 100};

HeaderSpec numbered(std::int32_t n, std::uint8_t flags = 0, std::string to = "All") {
    return HeaderSpec{
        .from = "Mary Jones", .to = std::move(to), .subject = "S", .number = n, .flags = flags};
}

class NewScan : public BoardFixture {};

TEST_F(NewScan, AConferenceHasNewMessagesOnlyWhereTheCallerSeesOneAboveThePointer) {
    const struct {
        const char* what;
        std::vector<HeaderSpec> headers;
        std::int32_t pointer;
        bool has_new;
    } kCases[] = {
        // the last header tells for all: a middle one above the pointer is never read
        {"ascending, last at the pointer", {numbered(1), numbered(99), numbered(5)}, 5, false},
        {"ascending, last below the pointer", {numbered(1), numbered(99), numbered(5)}, 7, false},
        // the first above the last breaks the order: every header is read
        {"out of order", {numbered(9), numbered(99), numbered(5)}, 10, true},
        {"out of order, nothing above", {numbered(9), numbered(3), numbered(5)}, 10, false},
        {"last above", {numbered(1), numbered(2), numbered(3)}, 2, true},
        {"new but private to another",
         {numbered(1), numbered(2, kFlagPrivate, "Someone")},
         1,
         false},
        {"new and private to the caller",
         {numbered(1), numbered(2, kFlagPrivate, "john doe")},
         1,
         true},
        {"new but deleted", {numbered(1), numbered(2, kFlagDeleted)}, 1, false},
        {"an earlier new one seen, the last not",
         {numbered(1), numbered(2), numbered(3, kFlagDeleted)},
         1,
         true},
        {"one header at the pointer", {numbered(4)}, 4, false},
        {"one header above", {numbered(4)}, 3, true},
    };
    write_conferences({{.name = "C"}});
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        write_headers("0001", c.headers);
        ConferenceEnds ends;
        EXPECT_EQ(conference_has_new(1, c.pointer, kCaller, &ends), std::optional<bool>(c.has_new));
        EXPECT_EQ(ends.count, static_cast<std::int64_t>(c.headers.size()));
        EXPECT_EQ(ends.first, c.headers.front().number);
        EXPECT_EQ(ends.last, c.headers.back().number);
        std::filesystem::remove(mwork("M0001.HDR"));
    }
}

TEST_F(NewScan, AMissingHeaderFileIsEmptyAndStaysMissingAnUnreadableOneIsPassedOver) {
    write_conferences({{.name = "C"}, {.name = "D"}});
    EXPECT_EQ(conference_has_new(1, 0, kCaller), std::optional<bool>(false));
    EXPECT_FALSE(std::filesystem::exists(mwork("M0001.HDR")));
    std::filesystem::create_directory(mwork("M0002.HDR"));
    EXPECT_EQ(conference_has_new(2, 0, kCaller), std::nullopt);
}

// A linked conference judged from its JAM base (numbered from 100 here): the higher of the
// two pointers, and the messages as its list shows them.
TEST_F(NewScan, ALinkedConferenceIsJudgedFromItsBaseAndTheHigherPointer) {
    caller.user_name = "JOHN DOE";
    caller.user_record_number = 1;
    auto plain = [](std::string to = "All") {
        return jam::WriteMessage{
            .from = "Mary Jones", .to = std::move(to), .subject = "S", .text = "Hello\r"};
    };
    auto with_attribute = [&](std::uint32_t attribute, std::string to = "All") {
        jam::WriteMessage m = plain(std::move(to));
        m.attribute |= attribute;
        return m;
    };
    jam::WriteMessage removed = plain();
    removed.in_index = false;
    jam::WriteMessage damaged = plain();
    damaged.signature = std::string("BAD", 4);
    jam::WriteMessage unwritten = plain();  // its text not in the .JDT yet
    unwritten.txt_offset = 1u << 20;
    const struct {
        const char* what;
        std::vector<jam::WriteMessage> last;  // after the plain messages 100 to 102
        std::int32_t pointer;                 // the pointer file's
        std::optional<std::uint32_t> jlr;     // the caller's .JLR record
        bool has_new;
    } kCases[] = {
        {"above the pointer file's", {plain(), plain()}, 102, std::nullopt, true},
        {"at the pointer file's", {plain(), plain()}, 104, std::nullopt, false},
        {"below the pointer file's, never read", {}, 0, std::nullopt, true},
        {"the .JLR's pointer higher", {plain(), plain()}, 101, 104, false},
        {"the pointer file's higher", {plain(), plain()}, 104, 101, false},
        {"the .JLR's below the last", {plain(), plain()}, 0, 103, true},
        {"private to another, deleted",
         {with_attribute(jam::kAttrPrivate, "Someone Else"), with_attribute(jam::kAttrDeleted)},
         102,
         std::nullopt,
         false},
        {"private to the caller",
         {with_attribute(jam::kAttrPrivate, "john doe"), with_attribute(jam::kAttrDeleted)},
         102,
         std::nullopt,
         true},
        {"an earlier one seen past a removed one", {plain(), removed}, 102, std::nullopt, true},
        {"only a removed one above", {plain(), removed}, 103, std::nullopt, false},
        {"only a damaged one above", {plain(), damaged}, 103, std::nullopt, false},
        {"only one still being written above", {plain(), unwritten}, 103, std::nullopt, false},
    };
    write_conferences({{.name = "Linked"}});
    {
        std::ofstream link(mwork("m0001.jam"), std::ios::binary);
        link << "area\r\n\r\n\r\n";  // the base beside the link file, read only
    }
    const std::string base = mwork("area");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<jam::WriteMessage> messages{plain(), plain(), plain()};
        messages.insert(messages.end(), c.last.begin(), c.last.end());
        jam::write_base(base, messages, 100);
        if (c.jlr) jam::write_last_read(base, jam::user_name_crc("john doe"), 1, *c.jlr, 0);
        ConferenceEnds ends;
        EXPECT_EQ(conference_has_new(1, c.pointer, kCaller, &ends), std::optional<bool>(c.has_new));
        EXPECT_EQ(ends.count, static_cast<std::int64_t>(messages.size()));
        EXPECT_EQ(ends.first, 100);
        EXPECT_EQ(ends.last, 99 + static_cast<std::int32_t>(messages.size()));
    }

    // a base that cannot be read is passed over; the walk goes on to the next conference
    write_conferences({{.name = "Linked"}, {.name = "Host"}});
    write_headers("0002", {numbered(1)});
    EXPECT_EQ(next_new_conference(1, kCaller), std::optional<int>(1));  // the link in lower case
    std::filesystem::remove(base + ".jdx");
    EXPECT_EQ(conference_has_new(1, 0, kCaller), std::nullopt);
    EXPECT_EQ(next_new_conference(1, kCaller), std::optional<int>(2));
}

// Conferences 1 to 6 for user 1: 2 above the caller's level, 4 private (a member of 5 only),
// 3 read to its end; new messages in 2, 4, 5 and 6.
TEST_F(NewScan, TheWalkStartsAtTheCurrentConferenceAndGoesAroundOnce) {
    caller.security_level = 60;
    caller.user_record_number = 1;
    write_conferences({{.name = "One"},
                       {.name = "Two", .level = 90},
                       {.name = "Three"},
                       {.name = "Four", .flags = kConfPrivate},
                       {.name = "Five", .flags = kConfPrivate},
                       {.name = "Six"}});
    for (const char* code : {"0001", "0002", "0003", "0004", "0005", "0006"})
        write_headers(code, {numbered(1), numbered(2)});
    {
        RecordFile spm(browser.pointer_file_path, kPointerRecordLength);
        std::vector<std::byte> rec(kPointerRecordLength);
        const struct {
            int conference;
            std::int32_t pointer;
            std::uint8_t flags;
        } kPointers[] = {{1, 2, 0}, {3, 2, 0}, {4, 0, 0}, {5, 1, kMemberFlag}};
        for (const auto& p : kPointers) {
            put_u32(rec, kPointerLastRead, static_cast<std::uint32_t>(p.pointer));
            testing::put_byte(rec, kPointerFlags, p.flags);
            spm.write(p.conference, rec);
        }
        // conference 6's record is past the end of the file: pointer 0
    }
    const struct {
        int start;
        std::optional<int> found;
    } kWalks[] = {
        {1, 5}, {3, 5}, {5, 5}, {6, 6}, {2, 5},
    };
    for (const auto& w : kWalks)
        EXPECT_EQ(next_new_conference(w.start, kCaller), w.found) << "from " << w.start;

    std::filesystem::remove(mwork("M0005.HDR"));
    std::filesystem::remove(mwork("M0006.HDR"));
    write_headers("0005", {numbered(1)});
    write_headers("0006", {});  // empty
    EXPECT_EQ(next_new_conference(6, kCaller), std::nullopt);
}

}  // namespace
}  // namespace varnelle
