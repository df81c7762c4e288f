// CALLINFO.BBS (kind 4): the 36 lines, the speed codes both ways and the local decisions.
#include <gtest/gtest.h>

#include "dropfiles/drop_formats.h"
#include "dropfiles/drop_test_util.h"
#include "platform/text_file.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

using varnelle::testing::TempDir;
using varnelle::testing::fixture;
using varnelle::testing::fixture_lines;

CallerRecord read_callinfo(const std::vector<std::string>& lines) {
    CallerRecord rec;
    callinfo_from_lines(rec, lines);
    rec.minutes_left = rec.minutes_left_at_start;
    return rec;
}

TEST(CallInfoBbs, ReadsTheFields) {
    TempDir dir;
    dir.write("CALLINFO.BBS", fixture("CALLINFO.BBS"));
    CallerRecord rec;
    GETCALLINFO(rec, dir / "CALLINFO.BBS");
    EXPECT_EQ(rec.drop_file_type, 4);
    EXPECT_EQ(rec.user_name, "JANE DOE");
    EXPECT_EQ(rec.connect_baud, "9600");
    EXPECT_EQ(rec.security_level, 50);
    EXPECT_EQ(rec.minutes_left_at_start, 90);
    EXPECT_EQ(rec.colour, -1);
    EXPECT_EQ(rec.user_record_number, 22);
    EXPECT_EQ(rec.minutes_used, 15);
    EXPECT_EQ(rec.logon_time, "10:15");
    EXPECT_EQ(rec.logon_minute, 615);
    EXPECT_EQ(rec.last_call_stamp, "02/03/96");
    EXPECT_EQ(rec.last_call_date, "02-03-96");
    EXPECT_EQ(rec.times_on, 12);
    EXPECT_EQ(rec.page_length, 23);
    EXPECT_EQ(rec.com_port, 1);
    EXPECT_EQ(rec.port_baud, "57600");
    EXPECT_EQ(rec.error_correcting, -1);  // "MNP" in line 33
    EXPECT_EQ(rec.node, 2);
    EXPECT_EQ(rec.screen_display, -1);
}

TEST(CallInfoBbs, SpeedCodesBothWays) {
    struct Case {
        const char* code;
        const char* baud;
    } const kCases[] = {
        {"0", "2400"}, {"1", "300"}, {"2", "1200"}, {"3", "9600"}, {"4", "19200"}, {"5", "LOCAL"}, {"14400", "14400"},
    };
    // A code is translated on reading and must come back as the same code: "3" reads as 9600 and
    // is written as "3". A speed such as 14400 that has no code here stands as plain text both
    // ways.
    for (const Case& c : kCases) {
        auto lines = fixture_lines("CALLINFO.BBS");
        lines[1] = c.code;
        const CallerRecord rec = read_callinfo(lines);
        EXPECT_EQ(rec.connect_baud, c.baud) << c.code;
        EXPECT_EQ(callinfo_to_lines(rec)[1], c.code) << c.code;
    }
}

TEST(CallInfoBbs, LocalDecisions) {
    struct Case {
        int line;
        const char* text;
        const char* connect_baud;
        int com_port;
    } const kCases[] = {
        {2, "5", "LOCAL", 1},
        {28, "local", "LOCAL", 1},
        {29, "COM0", "LOCAL", 0},
        {29, "COM16", "LOCAL", 0},
        {29, "COM15", "9600", 15},
        {29, "1", "9600", 1},  // the bare port number some hosts write: that port, still remote
        {29, "com2", "9600", 2},
        {29, "0", "LOCAL", 0},
    };
    for (const Case& c : kCases) {
        auto lines = fixture_lines("CALLINFO.BBS");
        lines[static_cast<std::size_t>(c.line - 1)] = c.text;
        const CallerRecord rec = read_callinfo(lines);
        EXPECT_EQ(rec.connect_baud, c.connect_baud) << c.line << " " << c.text;
        EXPECT_EQ(rec.com_port, c.com_port) << c.line << " " << c.text;
        // COM16 reads as port 0 and yet goes back as COM16, so the written line cannot be rebuilt
        // from com_port alone.
        EXPECT_EQ(callinfo_to_lines(rec)[static_cast<std::size_t>(c.line - 1)], c.text) << "written back as read";
    }
}

TEST(CallInfoBbs, ErrorCorrectionOnlyWithMnp) {
    auto lines = fixture_lines("CALLINFO.BBS");
    lines[32] = "V42BIS";
    EXPECT_EQ(read_callinfo(lines).error_correcting, 0);
    lines[32] = "";
    EXPECT_EQ(read_callinfo(lines).error_correcting, 0);
}

TEST(CallInfoBbs, FileOfThirtyLinesIsWrittenBackWithThirtySixAndNodeOne) {
    auto lines = fixture_lines("CALLINFO.BBS");
    lines.resize(30);
    const CallerRecord rec = read_callinfo(lines);
    EXPECT_EQ(rec.node, 1);
    EXPECT_EQ(rec.port_baud, "");
    const auto out = callinfo_to_lines(rec);
    // An assertion that ends the test, because the checks below index up to out[35].
    ASSERT_EQ(out.size(), 36u);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(out[i], lines[i]) << i + 1;
    EXPECT_EQ(out[30], "");
    EXPECT_EQ(out[31], "");
    EXPECT_EQ(out[32], "");
    EXPECT_EQ(out[33], "");
    EXPECT_EQ(out[34], "1");
    EXPECT_EQ(out[35], "");
}

TEST(CallInfoBbs, NodeBelowOneGivesOne) {
    auto lines = fixture_lines("CALLINFO.BBS");
    lines[34] = "-4";
    EXPECT_EQ(read_callinfo(lines).node, 1);
}

}  // namespace
}  // namespace varnelle
