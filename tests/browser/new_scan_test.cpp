// The new-message scan's judgement of a conference from its header file, and the walk over
// the conferences from the current one on.
#include "browser/new_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "browser_fixture.h"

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
