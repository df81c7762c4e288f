// DORINFOx.DEF (kind 6) and GTUSER.BBS (kind 9): the node from the file name, the port and
// speed lines, numbers written back with their leading blank; GTUSER.BBS's field pattern,
// security codes and minutes left.
#include <gtest/gtest.h>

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

// Checks how DORINFOx.DEF lines and the single line of GTUSER.BBS become a CallerRecord, and how
// DORINFOx.DEF is written back. The DORINFO reader needs the path as well as the lines, because
// the node comes from the file name. The helper then sets minutes_left and local_mode, which
// depend on fields just parsed and so must follow the parsing. GTUSER.BBS is split at its blanks,
// and its minutes left depend on the clock passed in.
CallerRecord read_dorinfo(const std::vector<std::string>& lines, std::string_view path = "C:\\RBBS\\DORINFO1.DEF") {
    CallerRecord rec;
    dorinfo_from_lines(rec, lines, path, kNow);
    rec.minutes_left = rec.minutes_left_at_start;
    rec.local_mode = rec.connect_baud == "LOCAL" ? 1 : 0;  // as start-up derives it
    return rec;
}

TEST(DorInfoDef, ReadsTheFields) {
    TempDir dir;
    dir.write("DORINFO1.DEF", fixture("DORINFO1.DEF"));
    CallerRecord rec;
    GETDORINFO(rec, dir / "DORINFO1.DEF");
    EXPECT_EQ(rec.drop_file_type, 6);
    EXPECT_EQ(rec.host_bbs_name, "HALVIC BBS");
    EXPECT_EQ(rec.com_port, 2);
    EXPECT_EQ(rec.baud_line, "2400 BAUD,N,8,1");
    EXPECT_EQ(rec.connect_baud, "2400");
    EXPECT_EQ(rec.port_baud, "2400");
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(rec.colour, -1);  // line 10 "1"
    EXPECT_EQ(rec.security_level, 30);
    EXPECT_EQ(rec.minutes_left_at_start, 45);
    EXPECT_EQ(rec.node, 1);
    EXPECT_EQ(rec.times_on, 1);
    EXPECT_EQ(rec.last_call_date, "01-01-80");
    EXPECT_EQ(rec.screen_display, -1);
}

TEST(DorInfoDef, NodeFromTheFileName) {
    struct Case {
        const char* path;
        int node;
    } const kCases[] = {
        {"C:\\RBBS\\DORINFO1.DEF", 1},   {"C:\\RBBS\\DORINFO7.DEF", 7},  {"C:\\RBBS\\DORINFO9.DEF", 9},
        {"C:\\RBBS\\DORINFOA.DEF", 10},  {"/srv/bbs/dorinfof.def", 15},   {"/srv/bbs/DORINFOc.DEF", 12},
        {"C:\\RBBS\\DORINFO0.DEF", 10},  {"/srv/bbs/DORINFO10.DEF", 16},  {"/srv/bbs/dorinfo2a.def", 42},
        {"/srv/bbs/DORINFOFF.DEF", 255}, {"C:\\RBBS\\DORINFOG.DEF", 1},
        {"DORINFO.DEF", 1},              {"", 1},
    };
    // The characters after DORINFO are a hexadecimal number in either case: "2a" is 2 * 16 + 10 =
    // 42, and "10" is 16. A single 0 is the exception and means node 10, the same as A. A
    // character that is no hex digit, or none at all, gives node 1.
    for (const Case& c : kCases) EXPECT_EQ(dorinfo_node_for_path(c.path), c.node) << c.path;
    // The same rule must reach the record when the lines are parsed, whatever the sample's own
    // name says.
    EXPECT_EQ(read_dorinfo(fixture_lines("DORINFO1.DEF"), "/srv/bbs/DORINFO4.DEF").node, 4);
}

TEST(DorInfoDef, PortAndSpeedLines) {
    struct Case {
        const char* port;
        const char* speed;
        const char* connect_baud;
        int com_port;
        const char* port_written;
    } const kCases[] = {
        {"COM0", "2400 BAUD,N,8,1", "LOCAL", 0, "COM0"},
        {"COM2", "2400 BAUD,N,8,1", "2400", 2, "COM2"},
        {"COM2", "9600", "9600", 2, "COM2"},
        {"", "9600", "LOCAL", 0, "COM0"},
    };
    // The port decides whether the caller is local: with COM0 or an empty port line the connect
    // speed is LOCAL, even though the speed line holds a usable number.
    for (const Case& c : kCases) {
        auto lines = fixture_lines("DORINFO1.DEF");
        lines[3] = c.port;
        lines[4] = c.speed;
        const CallerRecord rec = read_dorinfo(lines);
        EXPECT_EQ(rec.connect_baud, c.connect_baud) << c.port << " " << c.speed;
        EXPECT_EQ(rec.com_port, c.com_port) << c.port;
        const auto out = dorinfo_to_lines(rec);
        // The port line is rebuilt from the port number, so an empty line comes back as COM0.
        EXPECT_EQ(out[3], c.port_written) << c.port;
        EXPECT_EQ(out[4], c.speed) << "the speed line goes back unchanged";
    }
}

TEST(DorInfoDef, GraphicsLineAndTheCarriedLastLine) {
    auto lines = fixture_lines("DORINFO1.DEF");
    lines[9] = "0";
    lines.resize(12);
    const CallerRecord rec = read_dorinfo(lines);
    EXPECT_EQ(rec.colour, 0);
    EXPECT_EQ(dorinfo_to_lines(rec)[9], "0");
    EXPECT_EQ(dorinfo_to_lines(rec).size(), 12u);  // line 13 only when it holds text
}

TEST(GtUserBbs, ReadsTheFieldPattern) {
    TempDir dir;
    dir.write("GTUSER.BBS", fixture("GTUSER.BBS"));
    CallerRecord rec;
    // The reader must leave these two fields alone. They are set to values that the checks at the
    // end can recognise.
    rec.com_port = 2;  // start-up's, from configuration lines 5 and 6
    rec.node = 4;
    GETGTUSER(rec, dir / "GTUSER.BBS");
    EXPECT_EQ(rec.drop_file_type, 9);
    EXPECT_EQ(rec.security_level, 52);
    EXPECT_EQ(rec.first_name, "JOHN");
    EXPECT_EQ(rec.last_name, "SMITH");
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(rec.port_baud, "9600");
    EXPECT_EQ(rec.connect_baud, "14400");
    EXPECT_EQ(rec.colour, -1);
    EXPECT_EQ(rec.last_call_date, "01-01-96");
    EXPECT_EQ(rec.logon_time, "12:30");
    EXPECT_EQ(rec.logon_minute, 750);
    EXPECT_EQ(rec.screen_display, -1);
    EXPECT_EQ(rec.times_on, 0);
    EXPECT_EQ(rec.com_port, 2);
    EXPECT_EQ(rec.node, 4);
}

TEST(GtUserBbs, SecurityCodes) {
    struct Case {
        char code;
        int level;
    } const kCases[] = {{'0', 62}, {'9', 53}, {'A', 52}, {'Z', 27}, {'a', 26}, {'z', 1}, {'#', 63}, {'\xE9', 63}};
    // The levels fall without a gap through digits, capitals and small letters: '9' is 62 - 9 =
    // 53, 'Z' is 52 - 25 = 27 and 'z' is 26 - 25 = 1. Other characters give 63. The byte 0xE9 is
    // included because it is negative where char is signed, and it must still land there.
    for (const Case& c : kCases) EXPECT_EQ(gtuser_security_level(c.code), c.level) << c.code;
}

TEST(GtUserBbs, SpeedFieldsColourAndLastName) {
    struct Case {
        const char* line;
        const char* port_baud;
        const char* connect_baud;
        int colour;
        const char* last_name;
    } const kCases[] = {
        {"A JOHN SMITH X 2400 ANSI 01-01-96 60 45 12:30", "", "2400", -1, "SMITH"},
        {"A JOHN SMITH X 9600,14400 ANSI 01-01-96 60 45 12:30", "9600", "14400", -1, "SMITH"},
        {"A JOHN ; X LOCAL TTY 01-01-96 60 45 12:30", "", "LOCAL", 0, " "},
        {"A JOHN SMITH X 0,LOCAL ansi 01-01-96 60 45 12:30", "0", "LOCAL", 0, "SMITH"},
    };
    // A speed field with a comma holds the port speed first and the connect speed second; without
    // one it is the connect speed, and port_baud stays empty. A last name of ";" stands for none
    // and is stored as one blank. In these rows colour is -1 with ANSI and 0 with TTY or
    // lower-case "ansi".
    for (const Case& c : kCases) {
        CallerRecord rec;
        gtuser_from_line(rec, c.line, kNow);
        EXPECT_EQ(rec.port_baud, c.port_baud) << c.line;
        EXPECT_EQ(rec.connect_baud, c.connect_baud) << c.line;
        EXPECT_EQ(rec.colour, c.colour) << c.line;
        EXPECT_EQ(rec.last_name, c.last_name) << c.line;
    }
}

TEST(GtUserBbs, MinutesLeftAreTheSmallerLimitLessTheMinutesSinceLogon) {
    struct Case {
        const char* limits_and_logon;
        int hour, minute;  // start-up's clock
        int minutes_left;
    } const kCases[] = {
        {"60 45 12:30", 12, 40, 35},
        {"45 60 12:30", 12, 40, 35},
        {"60 45 23:55", 0, 5, 35},  // logon before midnight, start after it
        {"60 45 12:40", 12, 40, 45},
    };
    // The smaller of 60 and 45 is 45, and ten minutes since logon leave 35, whichever limit comes
    // first. From 23:55 to 00:05 the plain difference is -1430 minutes, so a day of 1440 has to be
    // added to get the same ten.
    for (const Case& c : kCases) {
        CallerRecord rec;
        gtuser_from_line(rec, std::string("A JOHN SMITH X 2400 ANSI 01-01-96 ") + c.limits_and_logon,
                         LocalTime{.year = 1996, .month = 1, .day = 16, .hour = c.hour, .minute = c.minute, .second = 0});
        EXPECT_EQ(rec.minutes_left_at_start, c.minutes_left) << c.limits_and_logon;
    }
}

TEST(GtUserBbs, LineWithoutItsNineBlanksIsARunTimeError) {
    // The first line has nine fields but only eight blanks, so it lacks just the logon time. The
    // last one has seven blanks, two of them at its end.
    for (const char* line : {"A JOHN SMITH X 2400 ANSI 01-01-96 60 45", "", "A", "A JOHN SMITH X 2400 ANSI  "}) {
        CallerRecord rec;
        try {
            gtuser_from_line(rec, line, kNow);
            // Reached only when nothing was thrown; it records the failure and lets the remaining
            // lines be tried.
            ADD_FAILURE() << "no error for \"" << line << '"';
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, 5) << line;
        }
    }
    TempDir dir;
    dir.write("GTUSER.BBS", "");
    CallerRecord rec;
    // An empty file must fail in the same way as an empty line, and not yield a blank caller.
    EXPECT_THROW(GETGTUSER(rec, dir / "GTUSER.BBS"), DoorError);
}

}  // namespace
}  // namespace varnelle
