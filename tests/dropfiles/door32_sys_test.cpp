// DOOR32.SYS (kind 11, read only): comm types and the handle of the caller's line, emulation,
// the caller's fields, and files with lines missing or odd.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "dropfiles/drop_formats.h"
#include "dropfiles/drop_kinds.h"
#include "dropfiles/drop_test_util.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

using varnelle::testing::TempDir;
using varnelle::testing::kNow;

// A host's DOOR32.SYS for a telnet caller on descriptor 5.
std::vector<std::string> door32(std::vector<std::pair<std::size_t, std::string>> changes = {}) {
    std::vector<std::string> lines = {"2",          "5",  "38400", "Linux Host 1.2", "17", "Ann Walker",
                                      "annw",       "30", "42",    "1",              "3"};
    for (const auto& [n, text] : changes) lines[n - 1] = text;
    return lines;
}

CallerRecord read_door32(const std::vector<std::string>& lines) {
    CallerRecord rec;
    door32_from_lines(rec, lines, kNow);
    return rec;
}

TEST(Door32Sys, ReadsTheCallerAndTheLine) {
    const CallerRecord rec = read_door32(door32());
    EXPECT_EQ(rec.drop_file_type, 11);
    EXPECT_EQ(rec.line_comm_type, 2);
    EXPECT_EQ(rec.line_handle, 5);
    EXPECT_EQ(rec.com_port, 1);
    EXPECT_EQ(rec.connect_baud, "38400");
    EXPECT_EQ(rec.port_baud, "38400");
    EXPECT_EQ(rec.host_bbs_name, "Linux Host 1.2");
    EXPECT_EQ(rec.user_record_number, 17);
    EXPECT_EQ(rec.user_name, "Ann Walker");
    EXPECT_EQ(rec.first_name, "Ann");
    EXPECT_EQ(rec.last_name, "Walker");
    EXPECT_EQ(rec.alias, "annw");
    EXPECT_EQ(rec.security_level, 30);
    EXPECT_EQ(rec.minutes_left_at_start, 42);
    EXPECT_EQ(rec.ansi, -1);
    EXPECT_EQ(rec.colour, -1);
    EXPECT_EQ(rec.node, 3);
    EXPECT_EQ(rec.logon_time, "12:40");
}

TEST(Door32Sys, CommTypesAndHandles) {
    struct Case {
        const char* comm;
        const char* handle;
        int line_handle;
        int com_port;
        const char* connect_baud;
    } const kCases[] = {
        {"0", "5", -1, 0, "LOCAL"},  // local: the handle is not looked at
        {"0", "", -1, 0, "LOCAL"},
        {"", "5", -1, 0, "LOCAL"},   // a missing comm type reads as 0
        {"1", "7", 7, 1, "38400"},   // serial
        {"2", "0", 0, 1, "38400"},   // telnet on the door's standard input
        {" 2 ", " 12 ", 12, 1, "38400"},
        {"3", "9", 9, 1, "38400"},   // a comm type of the host's own is still its descriptor
    };
    for (const Case& c : kCases) {
        const CallerRecord rec = read_door32(door32({{1, c.comm}, {2, c.handle}}));
        EXPECT_EQ(rec.line_handle, c.line_handle) << c.comm << "/" << c.handle;
        EXPECT_EQ(rec.com_port, c.com_port) << c.comm << "/" << c.handle;
        EXPECT_EQ(rec.connect_baud, c.connect_baud) << c.comm << "/" << c.handle;
    }
}

TEST(Door32Sys, ARemoteLineWithoutAHandleIsRefusedNamingIt) {
    struct Case {
        const char* handle;
        const char* message;
    } const kCases[] = {
        {"", "DOOR32.SYS line 2 holds no handle for the caller's line."},
        {"COM1", "DOOR32.SYS handle \"COM1\" is not a descriptor number."},
        {"-3", "DOOR32.SYS handle \"-3\" is not a descriptor number."},
        {"5x", "DOOR32.SYS handle \"5x\" is not a descriptor number."},
        {"99999999999", "DOOR32.SYS handle \"99999999999\" is not a descriptor number."},
    };
    for (const Case& c : kCases) {
        try {
            read_door32(door32({{2, c.handle}}));
            ADD_FAILURE() << "handle '" << c.handle << "' was taken";
        } catch (const DropFileRefused& refused) {
            EXPECT_EQ(refused.message, c.message);
        }
    }
    // a file cut off after line 1
    EXPECT_THROW(read_door32({"2"}), DropFileRefused);
}

TEST(Door32Sys, EmulationAndOddLines) {
    struct Case {
        const char* emulation;
        int ansi;
    } const kCases[] = {{"0", 0}, {"1", -1}, {"2", -1}, {"3", -1}, {"4", -1}, {"", 0}, {"x", 0}};
    for (const Case& c : kCases) {
        const CallerRecord rec = read_door32(door32({{10, c.emulation}}));
        EXPECT_EQ(rec.ansi, c.ansi) << c.emulation;
        EXPECT_EQ(rec.colour, c.ansi) << c.emulation;
    }
    // 4294967295 in a number saturates, a node below 1 is node 1, a one-word name is a first name
    const CallerRecord odd = read_door32(door32({{5, "4294967295"}, {9, "4294967295"}, {11, "0"}, {6, "Sysop"}}));
    EXPECT_EQ(odd.user_record_number, 32767);
    EXPECT_EQ(odd.minutes_left_at_start, 32767);
    EXPECT_EQ(odd.node, 1);
    EXPECT_EQ(odd.first_name, "Sysop");
    EXPECT_EQ(odd.last_name, "");
    // a short local file: the missing lines read as empty
    const CallerRecord shorter = read_door32({"0", "", "", "", "", "Ann Walker"});
    EXPECT_EQ(shorter.user_name, "Ann Walker");
    EXPECT_EQ(shorter.node, 1);
    EXPECT_EQ(shorter.ansi, 0);
}

TEST(Door32Sys, TheFileReaderRefusesADescriptorThatIsNotOpen) {
    TempDir dir;
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    for (const auto& line : door32({{2, std::to_string(fd)}})) text += line + "\r\n";
    dir.write("DOOR32.SYS", text);
    CallerRecord rec;
    GETDOOR32(rec, dir / "DOOR32.SYS");
    EXPECT_EQ(rec.line_handle, fd);

    ::close(fd);
    try {
        GETDOOR32(rec, dir / "DOOR32.SYS");
        ADD_FAILURE() << "a closed descriptor was taken";
    } catch (const DropFileRefused& refused) {
        EXPECT_EQ(refused.message, "DOOR32.SYS handle " + std::to_string(fd) + " is not an open descriptor.");
    }
}

}  // namespace
}  // namespace varnelle
