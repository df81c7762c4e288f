// SFDOORS.DAT (kind 7) and HALVIC.SYS (kind 10): read and written back line for line with
// CR LF, the local speed "0", the logon seconds, and HALVIC.SYS's untrimmed lines.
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
using varnelle::testing::kNow;

CallerRecord read_sfdoors(const std::vector<std::string>& lines) {
    CallerRecord rec;
    sfdoors_from_lines(rec, lines, kNow);
    rec.minutes_left = rec.minutes_left_at_start;
    return rec;
}

// The counterpart for HALVIC.SYS. A test that needs fields set before reading calls
// halvic_from_lines itself, since this one starts from a fresh record.
CallerRecord read_halvic(const std::vector<std::string>& lines) {
    CallerRecord rec;
    halvic_from_lines(rec, lines, kNow);
    rec.minutes_left = rec.minutes_left_at_start;
    return rec;
}

TEST(SfDoorsDat, ReadsTheFields) {
    TempDir dir;
    dir.write("SFDOORS.DAT", fixture("SFDOORS.DAT"));
    CallerRecord rec;
    // This call takes no clock, so the fields that depend on the time of day, such as
    // logon_minute, are left to LocalSpeedAndLogonSeconds.
    GETSFDOORS(rec, dir / "SFDOORS.DAT");
    EXPECT_EQ(rec.drop_file_type, 7);
    EXPECT_EQ(rec.user_record_number, 17);
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(rec.first_name, "JOHN");
    EXPECT_EQ(rec.connect_baud, "2400");
    EXPECT_EQ(rec.com_port, 1);
    EXPECT_EQ(rec.minutes_left_at_start, 60);
    EXPECT_EQ(rec.ansi, -1);
    EXPECT_EQ(rec.colour, -1);
    EXPECT_EQ(rec.security_level, 100);
    EXPECT_EQ(rec.time_limit, 90);
    EXPECT_EQ(rec.logon_time, "12:30");  // 45000 seconds after midnight
    EXPECT_EQ(rec.sfdoors_extra_time, "90");
    EXPECT_EQ(rec.error_correcting, 0);
    EXPECT_EQ(rec.node, 2);
    EXPECT_EQ(rec.city, "SPRINGFIELD");
    EXPECT_EQ(rec.times_on, 1);
    EXPECT_EQ(rec.screen_display, -1);
}

TEST(SfDoorsDat, LocalSpeedAndLogonSeconds) {
    auto lines = fixture_lines("SFDOORS.DAT");
    lines[4] = "0";
    // 3600 seconds are one hour exactly. The time text has no leading zeros, hence "1:0", and it
    // must turn back into the same 3600 on writing.
    lines[14] = "3600";
    const CallerRecord rec = read_sfdoors(lines);
    EXPECT_EQ(rec.connect_baud, "LOCAL");
    EXPECT_EQ(rec.logon_time, "1:0");
    EXPECT_EQ(rec.logon_minute, 760);  // the start-up clock's, not line 15's
    EXPECT_EQ(rec.last_call_date, "01-15-96");
    const auto out = sfdoors_to_lines(rec);
    EXPECT_EQ(out[4], "0");
    EXPECT_EQ(out[14], "3600");
}

// The value is kept as text because hosts write fractions, negative numbers and words there, and a
// trip through a number would alter "1.5" or "7 min". Once the door changes it, the new value is
// converted: 600 goes out as 10.
TEST(SfDoorsDat, TimeValueGoesBackAsReadUnlessChanged) {
    auto lines = fixture_lines("SFDOORS.DAT");
    for (const char* value : {"1.5", "0", "-3", "7 min", "4294967295"}) {
        lines[15] = value;
        CallerRecord rec = read_sfdoors(lines);
        EXPECT_EQ(sfdoors_to_lines(rec)[15], value);
        rec.sfdoors_extra_time = "600";
        EXPECT_EQ(sfdoors_to_lines(rec)[15], "10");
    }
}

TEST(SfDoorsDat, FlagsAndTheOptionalLastLine) {
    auto lines = fixture_lines("SFDOORS.DAT");
    lines[9] = "true";
    lines[20] = "true";
    lines.resize(32);
    const CallerRecord rec = read_sfdoors(lines);
    EXPECT_EQ(rec.ansi, -1);
    EXPECT_EQ(rec.error_correcting, 1);
    const auto out = sfdoors_to_lines(rec);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out[9], "true");   // the flag text as read
    EXPECT_EQ(out[20], "TRUE");  // error correction from the record
}

// Line 6 turns ANSI on, and colour with it: the host's own callers see the door in colour.
TEST(HalvicSys, LineSixGivesAnsiAndColourAlike) {
    // Blanks around the letter are ignored but its case is not: " Y " turns ANSI on and "y" does
    // not.
    struct {
        const char* line6;
        std::int16_t ansi_and_colour;
    } const kCases[] = {{"Y", -1}, {" Y ", -1}, {"N", 0}, {"", 0}, {"y", 0}};
    for (const auto& c : kCases) {
        auto lines = fixture_lines("HALVIC.SYS");
        lines[5] = c.line6;
        CallerRecord rec;
        halvic_from_lines(rec, lines, kNow);
        EXPECT_EQ(rec.ansi, c.ansi_and_colour) << "[" << c.line6 << "]";
        EXPECT_EQ(rec.colour, c.ansi_and_colour) << "[" << c.line6 << "]";
    }
}

TEST(HalvicSys, ReadsTheFields) {
    TempDir dir;
    dir.write("HALVIC.SYS", fixture("HALVIC.SYS"));
    CallerRecord rec;
    GETHALVIC(rec, dir / "HALVIC.SYS");
    EXPECT_EQ(rec.drop_file_type, 10);
    EXPECT_EQ(rec.user_record_number, 5);
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(rec.first_name, "JOHN");
    EXPECT_EQ(rec.security_level, 80);
    EXPECT_EQ(rec.expert_mode, "N");
    EXPECT_EQ(rec.ansi, -1);
    EXPECT_EQ(rec.colour, -1);  // the file has no colour line: ANSI brings colour
    EXPECT_EQ(rec.minutes_left_at_start, 50);
    EXPECT_EQ(rec.node, 2);
    EXPECT_EQ(rec.com_port, 1);
    EXPECT_EQ(rec.connect_baud, "9600");
    EXPECT_EQ(rec.port_baud, "19200");
    // -1 stands for yes here, while the SFDOORS.DAT reader gives 1, so code that uses the field
    // should test for nonzero.
    EXPECT_EQ(rec.error_correcting, -1);
    EXPECT_EQ(rec.host_bbs_name, "HALVIC BBS");
    EXPECT_EQ(rec.sysop_name, "SAM SYSOP");
    // The full name is split at its blank: SAM and SYSOP.
    EXPECT_EQ(rec.sysop_first_name, "SAM");
    EXPECT_EQ(rec.sysop_last_name, "SYSOP");
    EXPECT_EQ(rec.last_call_date, "01-01-80");
}

TEST(HalvicSys, LinesAreNotTrimmed) {
    // Only an exact "0" is special. As the connect speed it means LOCAL, and as the port speed it
    // means the same as the connect speed, so "2400" with "0" gives 2400 twice. "0 " with its
    // blank is ordinary text and is kept. On writing, a LOCAL port becomes "0" only when the
    // connect speed is LOCAL too.
    struct Case {
        const char* connect;
        const char* port;
        const char* connect_baud;
        const char* port_baud;
        const char* connect_written;
        const char* port_written;
    } const kCases[] = {
        {"0", "0", "LOCAL", "LOCAL", "0", "0"},
        {"0 ", "0", "0 ", "0 ", "0 ", "0 "},
        {"2400", "0", "2400", "2400", "2400", "2400"},
        {" 2400", "9600 ", " 2400", "9600 ", " 2400", "9600 "},
        {"0", "LOCAL", "LOCAL", "LOCAL", "0", "0"},
        {"2400", "LOCAL", "2400", "LOCAL", "2400", "LOCAL"},  // a "0" would read back as 2400
    };
    for (const Case& c : kCases) {
        auto lines = fixture_lines("HALVIC.SYS");
        lines[12] = c.connect;
        lines[13] = c.port;
        const CallerRecord rec = read_halvic(lines);
        EXPECT_EQ(rec.connect_baud, c.connect_baud) << '"' << c.connect << '"';
        EXPECT_EQ(rec.port_baud, c.port_baud) << '"' << c.port << '"';
        const auto out = halvic_to_lines(rec);
        EXPECT_EQ(out[12], c.connect_written);
        EXPECT_EQ(out[13], c.port_written);
    }
}

TEST(HalvicSys, SysopNameOfOneWordLeavesTheNamesAsTheyWere) {
    auto lines = fixture_lines("HALVIC.SYS");
    lines[17] = "  SYSOP  ";
    CallerRecord rec;
    // Values from before the read. A name of one word cannot be split, so both must survive while
    // sysop_name itself is replaced by the trimmed text.
    rec.sysop_first_name = "CONFIG";
    rec.sysop_last_name = "NAMES";
    halvic_from_lines(rec, lines, kNow);
    EXPECT_EQ(rec.sysop_name, "SYSOP");
    EXPECT_EQ(rec.sysop_first_name, "CONFIG");
    EXPECT_EQ(rec.sysop_last_name, "NAMES");
    EXPECT_EQ(halvic_to_lines(rec)[17], "SYSOP");
}

TEST(HalvicSys, ShortFileIsWrittenBackWithEighteenLines) {
    // Only two of the eighteen lines are there; the reader has to treat the others as blank, not
    // index past the end.
    const CallerRecord rec = read_halvic({"5", "JOHN"});
    EXPECT_EQ(rec.first_name, "");  // a name without a blank gives no first name here
    const auto out = halvic_to_lines(rec);
    // ASSERT, not EXPECT, because the indexes below would run past a shorter result.
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ(out[0], "5");
    EXPECT_EQ(out[1], "JOHN");
    EXPECT_EQ(out[5], "N");
    EXPECT_EQ(out[12], "");
}

}  // namespace
}  // namespace varnelle
