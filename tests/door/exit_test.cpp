// The two ends of a run: DOOREXIT's goodbye lines and write-back, ERRORREPORT's local words
// and log line, the error texts, and the command line they look at.
#include "door/display.h"
#include "door/doorstart.h"
#include "door/exit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "door/kit_fixture.h"
#include "platform/door_error.h"

namespace varnelle {
namespace {

using kit_test::KitTest;
using kit_test::TempDir;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void set_command_line(std::vector<std::string> args) {
    args.insert(args.begin(), "door");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    door_set_command_line(static_cast<int>(argv.size()), argv.data());
}

template <typename F>
int end_status(F&& f) {
    try {
        f();
    } catch (const DoorEnd& end) {
        return end.status;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
}

class ExitTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        set_command_line({"door.cfg"});
    }
    void TearDown() override {
        set_command_line({});
        door_clear_noted_error();
        KitTest::TearDown();
    }
};

TEST_F(ExitTest, ErrorTexts) {
    struct Case {
        int code;
        const char* text;
    } const cases[] = {
        {1, "NEXT without FOR"}, {53, "File not found"},  {57, "Device I/O Error"},
        {61, "Disk Full"},       {62, "Input Past End"},  {70, "Permission denied"},
        {75, "Path/File access error"}, {76, "Path not found"}, {8, "Undefined error"},
        {0, "Undefined error"},  {-1, "Undefined error"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_text(c.code), c.text) << c.code;
}

TEST_F(ExitTest, ErrorLogLineForms) {
    const std::string stamp = R"( ON \d\d-\d\d-\d{4} AT \d\d:\d\d:\d\d$)";
    struct Case {
        std::string line;
        std::string pattern;
    } const cases[] = {
        {errorreport_log_line(53, 120), R"(^Portico: ERROR #  53  in Line 120 )" + stamp},
        {errorreport_log_line(8, -5), R"(^Portico: ERROR #  8  in Line-5 )" + stamp},
        {doorexit_log_line(62, 7), R"(^Portico: ERROR #  62  AT LINE  7 )" + stamp},
    };
    for (const auto& c : cases) EXPECT_TRUE(std::regex_match(c.line, std::regex(c.pattern))) << c.line;
}

TEST_F(ExitTest, ErrorReportTellsTheSysopLogsAndEnds) {
    TempDir dir;
    take_sent();
    EXPECT_EQ(end_status([] { ERRORREPORT(62, 120); }), 1);
    const std::string log = slurp("PORTICO.ERR");
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(Portico: ERROR #  62  in Line 120  ON \d\d-\d\d-\d{4} AT \d\d:\d\d:\d\d\r\n)")))
        << log;
    EXPECT_EQ(row(20).substr(19), "Input Past End  Aborting.......");
    EXPECT_EQ(console().model().cell(20, 20).attr, 0x8C);
    int blocks = 0;  // the big "ERROR!" from row 8, column 20
    for (int r = 8; r <= 15; ++r)
        for (int c = 20; c <= 67; ++c) blocks += console().model().cell(r, c).ch == '#';
    EXPECT_GT(blocks, 40);
    EXPECT_EQ(console().model().cell(8, 19).ch, ' ');
    EXPECT_EQ(take_sent(), "");  // nothing for the caller

    // A second report appends.
    EXPECT_EQ(end_status([] { ERRORREPORT(8, 3); }), 1);
    const std::string both = slurp("PORTICO.ERR");
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
    EXPECT_NE(both.find("ERROR #  8  in Line 3  ON"), std::string::npos);
}

TEST_F(ExitTest, GoodbyeLinesWithAndWithoutAnsi) {
    struct Case {
        int ansi;
        std::string board;
        std::string first, second;  // expected in what the caller receives
    } const cases[] = {
        // "Thank YOU FOR USING Varnelle" is 28 characters: 26 blanks.
        {0, "Test Board", std::string(26, ' ') + "Thank you for using Varnelle\r\n",
         // "PLEASE WAIT WHILE Test Board RELOADS." is 37: 21.5 blanks round to 22.
         std::string(22, ' ') + "Please wait while Test Board reloads. \r\n"},
        // 39 characters: 20.5 rounds to 20.
        {0, "  Test Board 1  ", std::string(26, ' ') + "Thank you for using Varnelle",
         "\r\n" + std::string(20, ' ') + "Please wait while Test Board 1 reloads."},
        {-1, "Test Board", "\x1b[1;31;40mVarnelle", "f\x1b[1;33;40mThank you for using "},
    };
    for (const auto& c : cases) {
        caller.ansi = static_cast<std::int16_t>(c.ansi);
        caller.bbs_name = c.board;
        take_sent();
        EXPECT_EQ(end_status([] { DOOREXIT("y"); }), 0);
        const std::string sent = take_sent();
        EXPECT_NE(sent.find(c.first), std::string::npos) << sent;
        EXPECT_NE(sent.find(c.second), std::string::npos) << sent;
        int status = 0;
        serial_open(1, status, 0, 0, 0, 3, false);  // the exit closed the port
    }
    // Centred with ANSI: 28 characters start at column 26.
    caller.ansi = -1;
    session.cursor_row = 5;
    take_sent();
    end_status([] { DOOREXIT("Y"); });
    EXPECT_NE(take_sent().find("\x1b[6;26f"), std::string::npos);

    int status = 0;
    serial_open(1, status, 0, 0, 0, 3, false);
    EXPECT_EQ(end_status([] { DOOREXIT("N"); }), 0);
    EXPECT_EQ(take_sent(), "");
}

TEST_F(ExitTest, WritesTheDropFileBackAndLogsANotedError) {
    TempDir dir;
    std::ofstream(dir.path() + "/HALVIC.SYS") << "old\r\n";
    caller.drop_file_type = 10;
    caller.drop_file_path = dir.path() + "/HALVIC.SYS";
    caller.connect_baud = "LOCAL";
    caller.local_mode = 1;  // a visit its drop file made local still writes it back
    door_note_error(57, 42);
    EXPECT_EQ(end_status([] { DOOREXIT("N"); }), 0);
    const std::string written = slurp(dir.path() + "/HALVIC.SYS");
    EXPECT_NE(written.find("\r\nJohn Smith\r\n"), std::string::npos) << written;
    EXPECT_TRUE(std::regex_search(slurp("PORTICO.ERR"),
                                  std::regex(R"(^Portico: ERROR #  57  AT LINE  42  ON )")));
}

// The caller's terminal gets its whole screen back on both ways out, the cursor kept.
TEST_F(ExitTest, BothWaysOutLiftTheCallersScrollingRegion) {
    TempDir dir;
    std::ofstream(dir.path() + "/HALVIC.SYS") << "old\r\n";
    caller.drop_file_type = 10;
    caller.drop_file_path = dir.path() + "/HALVIC.SYS";
    struct Case {
        const char* name;
        void (*way_out)();
        int status;
    } const kCases[] = {
        {"error report", [] { ERRORREPORT(62, 120); }, 1},
        {"door exit", [] { DOOREXIT("N"); }, 0},  // last: it closes the line
    };
    for (const Case& c : kCases) {
        caller.ansi = -1;
        caller_scroll_region_set();
        EXPECT_EQ(take_sent(), "\x1b" "7\x1b[1;24r\x1b" "8") << c.name;
        EXPECT_EQ(end_status(c.way_out), c.status) << c.name;
        const std::string sent = take_sent();
        const std::string lift = "\x1b" "7\x1b[r\x1b" "8";
        ASSERT_GE(sent.size(), lift.size()) << c.name;
        EXPECT_EQ(sent.substr(sent.size() - lift.size()), lift) << c.name << ": the last the caller gets";
    }
}

TEST_F(ExitTest, LocalOnTheCommandLineWritesNothing) {
    TempDir dir;
    std::ofstream(dir.path() + "/HALVIC.SYS") << "as the host wrote it\r\n";
    set_command_line({"door.cfg", "local"});
    caller.drop_file_type = 10;
    caller.drop_file_path = dir.path() + "/HALVIC.SYS";
    caller.local_mode = 1;
    EXPECT_EQ(end_status([] { DOOREXIT("Y"); }), 0);
    EXPECT_EQ(slurp(dir.path() + "/HALVIC.SYS"), "as the host wrote it\r\n");
    EXPECT_NE(console().model().row_text(2).find("Returning you to DOS"), std::string::npos);
    EXPECT_EQ(take_sent(), "");
}

TEST_F(ExitTest, AFailedWriteBackGoesToTheErrorReport) {
    TempDir dir;
    caller.drop_file_type = 10;
    caller.drop_file_path = dir.path() + "/missing-dir/HALVIC.SYS";
    EXPECT_EQ(end_status([] { DOOREXIT("N"); }), 1);
    EXPECT_NE(slurp("PORTICO.ERR").find("Portico: ERROR # "), std::string::npos);
}

TEST_F(ExitTest, CommandLineAndItsLocalArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* line;
        bool local;
    } const cases[] = {
        {{"door.cfg", "local"}, "DOOR.CFG LOCAL", true},
        {{"door.cfg", "/Local"}, "DOOR.CFG /LOCAL", true},
        {{"/usr/local/door.cfg"}, "/USR/LOCAL/DOOR.CFG", false},
        {{"door.cfg", "LOCALS"}, "DOOR.CFG LOCALS", false},
        {{"  door.cfg", "/fd"}, "DOOR.CFG /FD", false},
        {{}, "", false},
    };
    for (const auto& c : cases) {
        set_command_line(c.args);
        EXPECT_EQ(door_command_line(), c.line);
        EXPECT_EQ(door_local_on_command_line(), c.local) << c.line;
        EXPECT_EQ(door_arguments(), c.args);
    }
}

}  // namespace
}  // namespace varnelle
