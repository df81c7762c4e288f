// DOOR.SYS (kind 3) and USERINFO.DAT (kind 8): reading, write-back line for line, and the
// rules of the directory lines, the port, the graphics and flag lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "dropfiles/drop_formats.h"
#include "dropfiles/drop_test_util.h"
#include "platform/door_error.h"
#include "platform/text_file.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

using varnelle::testing::TempDir;
using varnelle::testing::fixture;
using varnelle::testing::fixture_lines;
using varnelle::testing::kNow;

CallerRecord read_door_sys(const std::vector<std::string>& lines) {
    CallerRecord rec;
    door_sys_from_lines(rec, lines, kNow);
    rec.minutes_left = rec.minutes_left_at_start;  // the first recomputation, no door minutes yet
    return rec;
}

// Line numbers (1-based) at which two files differ.
std::vector<int> changed_lines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<int> out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        // A line that one file lacks compares as this marker, so surplus lines count as changed
        // even when they are empty. Two equal lines against the same two plus a third give {3}.
        const std::string none = "<missing>";
        if ((i < a.size() ? a[i] : none) != (i < b.size() ? b[i] : none)) out.push_back(static_cast<int>(i + 1));
    }
    return out;
}

TEST(DoorSys, ReadsTheCallerLineAndTimeFields) {
    const CallerRecord rec = read_door_sys(fixture_lines("DOOR.SYS"));
    EXPECT_EQ(rec.drop_file_type, 3);
    EXPECT_EQ(rec.com_port_text, "COM2:");
    EXPECT_EQ(rec.com_port, 2);
    EXPECT_EQ(rec.connect_baud, "19200");
    EXPECT_EQ(rec.baud_text, "19200");
    EXPECT_EQ(rec.data_bits, 8);
    EXPECT_EQ(rec.node, 3);
    EXPECT_EQ(rec.port_baud, "38400");
    EXPECT_EQ(rec.screen_display, -1);
    EXPECT_EQ(rec.printer_on, 0);
    EXPECT_EQ(rec.page_bell, -1);
    EXPECT_EQ(rec.caller_alarm, 0);
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(rec.city, "SPRINGFIELD, IL");
    EXPECT_EQ(rec.security_level, 110);
    EXPECT_EQ(rec.times_on, 42);
    EXPECT_EQ(rec.last_call_date, "01-15-96");
    EXPECT_EQ(rec.minutes_left_at_start, 60);
    EXPECT_EQ(rec.graphics_text, "GR");
    EXPECT_EQ(rec.colour, -1);
    EXPECT_EQ(rec.page_length, 24);
    EXPECT_EQ(rec.user_record_number, 17);
    EXPECT_EQ(rec.main_dir, "C:\\PCB\\MAIN\\");
    EXPECT_EQ(rec.gen_dir, "C:\\PCB\\GEN\\");
    EXPECT_EQ(rec.host_sysop_name, "SAM SYSOP");
    EXPECT_EQ(rec.alias, "JOHNNY");
    EXPECT_EQ(rec.error_correcting, 1);
    EXPECT_EQ(rec.logon_time, "12:30");
    EXPECT_EQ(rec.logon_minute, 750);
    EXPECT_EQ(rec.comment, "A nice caller");
    EXPECT_EQ(rec.messages_left, 4);
}

TEST(DoorSys, OnlyTheLinesOfChangedDoorFieldsChange) {
    CallerRecord rec = read_door_sys(fixture_lines("DOOR.SYS"));
    rec.screen_display = 0;
    rec.printer_on = -1;
    rec.security_level = 111;
    rec.minutes_left = 45;
    const auto out = door_sys_to_lines(rec);
    // Naming the exact set also proves that the other lines come back as they were read, which a
    // check of the four values alone would miss.
    EXPECT_EQ(changed_lines(fixture_lines("DOOR.SYS"), out), (std::vector<int>{6, 7, 15, 19}));
    EXPECT_EQ(out[5], "N");
    EXPECT_EQ(out[6], "Y");
    EXPECT_EQ(out[14], "111");
    EXPECT_EQ(out[18], "45");
}

TEST(DoorSys, DirectoryLinesDecideHowManyLinesAreWrittenBack) {
    const auto full = fixture_lines("DOOR.SYS");
    struct Case {
        std::size_t lines_read;
        const char* main_dir;
        const char* gen_dir;
        std::size_t lines_written;
    } const kCases[] = {
        {31, nullptr, nullptr, 32},  // line 32 comes back empty
        {52, "", "C:\\GEN\\", 32},
        {52, "C:\\MAIN\\", "", 33},
        {33, nullptr, nullptr, 33},
        {52, nullptr, nullptr, 52},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> lines(full.begin(), full.begin() + static_cast<long>(c.lines_read));
        // A null pointer keeps the sample's line, while an empty string blanks it. The rows with
        // fewer than 52 lines use null, because index 33 would lie past their end.
        if (c.main_dir) lines[32] = c.main_dir;
        if (c.gen_dir) lines[33] = c.gen_dir;
        const auto out = door_sys_to_lines(read_door_sys(lines));
        ASSERT_EQ(out.size(), c.lines_written) << c.lines_read;
        for (std::size_t i = 0; i < std::min<std::size_t>(31, c.lines_read); ++i) EXPECT_EQ(out[i], full[i]) << i + 1;
        if (c.lines_read == 31) {
            EXPECT_EQ(out[31], "");
        }
    }
}

TEST(DoorSys, PortGraphicsFlagAndDateLines) {
    struct Case {
        int line;
        const char* text;
        const char* written;  // the line as written back
    } const kCases[] = {
        {1, "LOCAL", "COM0:"},
        {1, "local", "COM0:"},
        {1, "COM16:", "COM16:"},
        {20, "gr", "GR"},
        {20, "rip", "RIP"},
        {20, "NG", "NG"},
        {6, "y", "N"},
        {17, "01/15/96", "01-15-96"},
        {17, "01/15/1996", "01-15-96"},
        {17, "1/5/96", "1/5/96"},  // no mm-dd-yy date: kept as read
        {17, "", ""},
    };
    for (const Case& c : kCases) {
        auto lines = fixture_lines("DOOR.SYS");
        lines[static_cast<std::size_t>(c.line - 1)] = c.text;
        const CallerRecord rec = read_door_sys(lines);
        EXPECT_EQ(door_sys_to_lines(rec)[static_cast<std::size_t>(c.line - 1)], c.written) << c.line << " " << c.text;
        if (c.line == 1) {
            // COM16: is out of range and ends up as port 0 and LOCAL like the other two rows,
            // although its text is written back unchanged.
            EXPECT_EQ(rec.com_port, 0) << c.text;
            EXPECT_EQ(rec.connect_baud, "LOCAL") << c.text;
        }
        if (c.line == 20) {
            // NG is the one value in these rows that turns colour off; "gr" and "rip" both give
            // -1.
            EXPECT_EQ(rec.colour, std::string(c.text) == "NG" ? 0 : -1) << c.text;
        }
        if (c.line == 6) {
            EXPECT_EQ(rec.screen_display, 0);
        }
    }
}

TEST(DoorSys, EmptyLogonTimeTakesTheClock) {
    auto lines = fixture_lines("DOOR.SYS");
    lines[43] = "";
    const CallerRecord rec = read_door_sys(lines);
    EXPECT_EQ(rec.logon_time, "12:40");
    // The clock's 12:40 is 12 * 60 + 40 = 760 minutes after midnight, so both logon fields have to
    // be filled from the same time.
    EXPECT_EQ(rec.logon_minute, 760);
}

TEST(DoorSys, ShortAndGarbledFilesReadWithoutHarm) {
    const CallerRecord empty = read_door_sys({});
    EXPECT_EQ(empty.com_port, 0);
    EXPECT_EQ(empty.connect_baud, "LOCAL");
    EXPECT_EQ(empty.user_name, "");
    EXPECT_EQ(door_sys_to_lines(empty).size(), 32u);

    auto lines = fixture_lines("DOOR.SYS");
    lines[14] = "lots";          // security level
    lines[18] = "4294967295";    // minutes left, a 16-bit field
    lines[51] = "4294967295";    // messages left, a 32-bit field
    lines[3] = "-3";             // a node has no lower limit here
    const CallerRecord rec = read_door_sys(lines);
    EXPECT_EQ(rec.security_level, 0);
    // Numbers too large for their field stop at its upper limit and do not wrap: 32767 for 16 bits
    // and 2147483647 for 32 bits. Text that is no number gives 0.
    EXPECT_EQ(rec.minutes_left_at_start, 32767);
    EXPECT_EQ(rec.messages_left, 2147483647);
    EXPECT_EQ(rec.node, -3);
}

TEST(DoorSys, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const CallerRecord rec = read_door_sys(fixture_lines("DOOR.SYS"));
    EXPECT_THROW(PUTDOORSYS(rec, dir / "missing/DOOR.SYS"), DoorError);
    // The writer must not create the missing directory on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

    // the drop file's place taken by a directory: the rename fails, nothing is lost or left over
    dir.write("DOOR.SYS/keep", "kept");
    EXPECT_THROW(PUTDOORSYS(rec, dir / "DOOR.SYS"), DoorError);
    EXPECT_EQ(dir.read("DOOR.SYS/keep"), "kept");
    // The single entry is the DOOR.SYS directory itself. A temporary file left behind by the
    // failed write would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(UserInfoDat, ReadAfterDoorSysOverridesItsFieldsAndOnlyItIsWritten) {
    TempDir dir;
    dir.write("DOOR.SYS", fixture("DOOR.SYS"));
    dir.write("USERINFO.DAT", fixture("USERINFO.DAT"));
    const std::string path = dir / "USERINFO.DAT";
    EXPECT_EQ(userinfo_door_sys_path(path), dir / "DOOR.SYS");

    CallerRecord rec;
    // DOOR.SYS has to be read first. In the other order its values would replace those of
    // USERINFO.DAT in the fields both files hold, such as the name and the connect speed.
    GETDOORSYS(rec, userinfo_door_sys_path(path));
    GETUSERINFO(rec, path);
    EXPECT_EQ(rec.drop_file_type, 8);
    EXPECT_EQ(rec.user_name, "JOHN Q SMITH");
    EXPECT_EQ(rec.connect_baud, "14400");
    EXPECT_EQ(rec.ansi_text, "Y");
    EXPECT_EQ(rec.error_correcting, 1);
    EXPECT_EQ(rec.logon_stamp, "12:45:10 on node 3");
    EXPECT_EQ(rec.logon_time, "12:45");
    EXPECT_EQ(rec.logon_minute, 765);
    EXPECT_EQ(rec.minutes_left_at_start, 55);
    EXPECT_EQ(rec.last_conference, 3);
    EXPECT_EQ(rec.alias, "JQ");
    EXPECT_EQ(rec.last_scan_date, "01-20-96");
    EXPECT_EQ(rec.city, "SPRINGFIELD, IL");  // from DOOR.SYS
    EXPECT_EQ(rec.security_level, 110);

    // With the minutes unchanged since the start, the write below must reproduce the sample byte
    // for byte.
    rec.minutes_left = rec.minutes_left_at_start;
    PUTUSERINFO(rec, path);
    EXPECT_EQ(dir.read("USERINFO.DAT"), fixture("USERINFO.DAT"));
    EXPECT_EQ(dir.read("DOOR.SYS"), fixture("DOOR.SYS"));

    rec.minutes_left = 20;
    rec.error_correcting = 0;
    EXPECT_EQ(changed_lines(fixture_lines("USERINFO.DAT"), userinfo_to_lines(rec)), (std::vector<int>{5, 8}));
}

TEST(UserInfoDat, ShortFileIsWrittenBackWithNineteenLinesAndCarriedNumbersAsNumbers) {
    CallerRecord rec;
    userinfo_from_lines(rec, {"JOHN", "2400", "three", "N", "N", "10:00", "seven", "30", "nine", "1", "junk",
                              "twelve", "99999"});
    const auto out = userinfo_to_lines(rec);
    ASSERT_EQ(out.size(), 19u);
    EXPECT_EQ(out[2], "three");
    EXPECT_EQ(out[10], "0");      // a carried 16-bit number that was no number
    EXPECT_EQ(out[12], "32767");  // one too large for its field
    EXPECT_EQ(out[16], "0");
    EXPECT_EQ(out[18], "");
}

}  // namespace
}  // namespace varnelle
