// Door start-up: the command-line options and the drop-file path's placeholders as tables,
// local mode, and whole start-ups from configuration files over the fake caller's line.
#include "door/doorstart.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/display.h"
#include "door/exit.h"
#include "door/kit_fixture.h"
#include "platform/door_error.h"

namespace varnelle {
namespace {

using kit_test::KitTest;
using kit_test::TempDir;

void set_command_line(std::vector<std::string> args) {
    args.insert(args.begin(), "door");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    door_set_command_line(static_cast<int>(argv.size()), argv.data());
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& l : lines) out << l << "\r\n";
}

void copy_data(const std::string& name, const std::string& to) {
    std::filesystem::copy_file(std::string(VARNELLE_TEST_DATA) + "/dropfiles/" + name, to,
                               std::filesystem::copy_options::overwrite_existing);
}

class DoorStartTest : public KitTest {
protected:
    void TearDown() override {
        console().stop();
        set_command_line({});
        door_set_dos_version_for_test(7);
        for (const char* name : {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID", "IRQ"}) unsetenv(name);
        KitTest::TearDown();
    }
};

TEST_F(DoorStartTest, OptionsAfterTheConfigurationPath) {
    struct Case {
        std::vector<std::string> args;
        const char* irq_env;
        int fossil, irq;
    } const cases[] = {
        {{"door.cfg", "/FD"}, nullptr, 1, 0},
        {{"door.cfg", "/fd"}, nullptr, 1, 0},
        {{"door.cfg", "/5"}, nullptr, 0, 5},
        {{"door.cfg", "/10"}, nullptr, 0, 10},
        {{"door.cfg", "/%IRQ%"}, "7", 0, 7},
        {{"12door.cfg", "*"}, nullptr, 0, 12},
        {{"door.cfg"}, nullptr, 0, 0},
        // A Linux path's own slashes name no option.
        {{"/srv/fdoor/door.cfg"}, nullptr, 0, 0},
        {{"/srv/door.cfg", "/4"}, nullptr, 0, 4},
    };
    for (const auto& c : cases) {
        caller.use_fossil = 0;
        caller.irq = 0;
        if (c.irq_env) setenv("IRQ", c.irq_env, 1);
        else unsetenv("IRQ");
        set_command_line(c.args);
        read_command_line_options();
        EXPECT_EQ(caller.use_fossil, c.fossil) << door_command_line();
        EXPECT_EQ(caller.irq, c.irq) << door_command_line();
    }
}

TEST_F(DoorStartTest, DropFilePathPlaceholders) {
    struct Case {
        const char* line;
        std::vector<std::pair<const char*, const char*>> env;
        const char* path;
    } const cases[] = {
        {"  %pcbdrive%\\PCB\\%PCBNODE%\\pcboard.sys  ", {{"PCBDRIVE", "C:"}, {"PCBNODE", "3"}},
         "C:\\PCB\\3\\PCBOARD.SYS"},
        {"%PCBDIR%/door.sys", {{"PCBDIR", "/srv/halvic"}}, "/srv/halvic/DOOR.SYS"},
        {"%WCNODEID%\\%WCNODEID%\\DOOR.SYS", {{"WCNODEID", "2"}}, "2\\%WCNODEID%\\DOOR.SYS"},
        {"D:\\%PCBNODE%\\DOOR.SYS", {}, "D:\\\\DOOR.SYS"},
        {"%PCBDRIVE%%PCBDIR%HALVIC.SYS", {{"PCBDRIVE", "%PCBDIR%"}, {"PCBDIR", "x"}},
         "x%PCBDIR%HALVIC.SYS"},
    };
    for (const auto& c : cases) {
        for (const char* name : {"PCBDRIVE", "PCBDIR", "PCBNODE", "WCNODEID"}) unsetenv(name);
        for (const auto& [name, value] : c.env) setenv(name, value, 1);
        EXPECT_EQ(expand_drop_file_path(c.line), c.path) << c.line;
    }
}

TEST_F(DoorStartTest, LocalModeNeedsNoFilesAndFillsTheLocalValues) {
    TempDir dir;
    set_command_line({"nowhere.cfg", "local"});
    caller = CallerRecord{};
    caller.door_name = "Varnelle";
    caller.door_version = " v1.1";
    door_allow_local_without_terminal_for_test(true);  // the test's console is headless
    DOORSTART();
    EXPECT_EQ(caller.user_name, "SysOp");
    EXPECT_EQ(caller.first_name, "SysOp");
    EXPECT_EQ(caller.bbs_name, "Local");
    EXPECT_EQ(caller.minutes_left_at_start, 999);
    EXPECT_EQ(caller.minutes_left, 999);
    EXPECT_EQ(caller.node, 1);
    EXPECT_EQ(caller.times_on, 1);
    EXPECT_EQ(caller.local_mode, 1);
    EXPECT_EQ(caller.ansi, -1);
    EXPECT_EQ(caller.colour, -1);
    EXPECT_EQ(caller.screen_display, -1);
    EXPECT_EQ(caller.connect_baud, "LOCAL");
    EXPECT_EQ(caller.drop_file_type, 0);
    ASSERT_EQ(caller.last_call_date.size(), 6u);
    EXPECT_EQ(caller.last_call_date.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(row(24).substr(0, 16), "1 (LOCAL) SysOp ");
    EXPECT_EQ(take_sent(), "");
    // nothing but the visit log's start line
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"VARNELLE.LOG"});
    std::ifstream log(dir.path() + "/VARNELLE.LOG");
    const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("start: caller SysOp, drop file none (LOCAL), line local"), std::string::npos) << text;
}

TEST_F(DoorStartTest, RemoteVisitFromAHalvicDropFile) {
    TempDir dir;
    copy_data("HALVIC.SYS", dir.path() + "/halvic.sys");
    write_lines(dir.path() + "/door.cfg",
                {dir.path() + "/HALVIC.SYS", "  The Board  ", " Sam ", " Sysop "});
    set_command_line({dir.path() + "/door.cfg"});
    DOORSTART();
    EXPECT_EQ(caller.drop_file_type, 10);
    EXPECT_EQ(caller.user_name, "JOHN SMITH");
    EXPECT_EQ(caller.first_name, "JOHN");
    EXPECT_EQ(caller.bbs_name, "The Board");
    EXPECT_EQ(caller.local_mode, 0);
    EXPECT_EQ(caller.time_taken, 0);
    EXPECT_NE(row(24).find("(9600E) JOHN SMITH"), std::string::npos) << row(24);
    // The port is open: output reaches the caller.
    DISPLAY("hello", 7, 0, 0, 0, 1, 1, 0, 0, 0, 0);
    EXPECT_NE(take_sent().find("hello"), std::string::npos);
}

TEST_F(DoorStartTest, UserinfoReadsTheDoorSysBesideItFirst) {
    TempDir dir;
    copy_data("DOOR.SYS", dir.path() + "/DOOR.SYS");
    copy_data("USERINFO.DAT", dir.path() + "/USERINFO.DAT");
    write_lines(dir.path() + "/door.cfg", {dir.path() + "/USERINFO.DAT", "Board", "A", "B"});
    set_command_line({dir.path() + "/door.cfg"});
    DOORSTART();
    EXPECT_EQ(caller.drop_file_type, 8);
    std::string expected = dir.path() + "/USERINFO.DAT";
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(caller.drop_file_path, expected);  // kept in upper case, as the host's DOS wrote it
    EXPECT_EQ(caller.node, 3);  // from DOOR.SYS line 4
}

TEST_F(DoorStartTest, GtuserTakesPortAndNodeFromTheConfiguration) {
    TempDir dir;
    copy_data("GTUSER.BBS", dir.path() + "/GTUSER.BBS");
    struct Case {
        std::vector<std::string> extra;
        int port, node;
    } const cases[] = {
        {{"2", "4"}, 2, 4},
        {{"C:\\NODE1\\", "-3"}, 1, 1},
        {{}, 1, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = {dir.path() + "/GTUSER.BBS", "Board", "A", "B"};
        lines.insert(lines.end(), c.extra.begin(), c.extra.end());
        write_lines(dir.path() + "/door.cfg", lines);
        set_command_line({dir.path() + "/door.cfg"});
        caller = CallerRecord{};
        DOORSTART();
        EXPECT_EQ(caller.drop_file_type, 9);
        EXPECT_EQ(caller.com_port, c.port);
        EXPECT_EQ(caller.node, c.node);
    }
}

TEST_F(DoorStartTest, DosBelowThreeIsRefused) {
    TempDir dir;
    door_set_dos_version_for_test(2);
    set_command_line({"door.cfg"});
    caller.drop_file_type = 0;
    try {
        DOORSTART();
        FAIL() << "start-up went on";
    } catch (const DoorEnd& end) {
        EXPECT_EQ(end.status, 0);
    }
    // No drop file was read, so the exit has no writer: it says so on row 20.
    EXPECT_NE(row(20).find("Error writing System File!!"), std::string::npos);
}

}  // namespace
}  // namespace varnelle
