// Whole visits of the real program (build/kitdoor): drop files read and written back line for
// line, local mode, the caller on the stdio pty, the ways a caller or host ends a visit, and
// the error log of a run-time error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"

namespace e2e {
namespace {

ino_t inode_of(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

const std::vector<std::string> kHalvic = halvic_lines();

const std::vector<std::string> kSfdoors = {
    "17", "JOHN SMITH", "PASS", "JOHN", "2400", "1", "60", "1000", "carried nine", "TRUE",
    "100", "5", "9", "90", "45000", "1.5", "carried seventeen", "carried eighteen",
    "carried nineteen", "carried twenty", "FALSE", "carried twenty-two", "carried twenty-three",
    "2", "123456", "3", "1000", "100", "300", "400", "555-1212", "SPRINGFIELD", "carried thirty-three"};

struct Visit {
    std::string dir;
    std::string drop;
    std::unique_ptr<DoorProcess> door;
};

Visit start(const std::string& tag, const std::string& drop_name, const std::vector<std::string>& drop_lines,
            CallerLink link = CallerLink::kSocketPair, std::vector<std::string> extra_args = {},
            bool console_controlling = true) {
    Visit v;
    v.dir = make_temp_dir(tag);
    v.drop = v.dir + "/" + drop_name;
    write_file(v.dir + "/door.cfg", joined({v.drop, "Test Board", "Sam", "Sysop"}));
    write_file(v.drop, joined(drop_lines));
    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    o.args = {v.dir + "/door.cfg"};
    o.args.insert(o.args.end(), extra_args.begin(), extra_args.end());
    o.cwd = v.dir;
    o.link = link;
    o.console_controlling = console_controlling;
    v.door = std::make_unique<DoorProcess>(o);
    return v;
}

// The written-back file is the one read, but for the minutes left (line `minutes_line`),
// which the door counts down: the same or one less when a minute turned during the test.
void expect_written_back(const Visit& v, const std::vector<std::string>& original, std::size_t minutes_line) {
    const std::vector<std::string> written = lines_of(read_file(v.drop));
    ASSERT_EQ(written.size(), original.size()) << read_file(v.drop);
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (i + 1 == minutes_line) {
            const int left = std::stoi(written[i]);
            EXPECT_TRUE(left == std::stoi(original[i]) || left == std::stoi(original[i]) - 1) << written[i];
        } else {
            EXPECT_EQ(written[i], original[i]) << "line " << i + 1;
        }
    }
}

TEST(KitVisit, DropFilesAreReadAndWrittenBackLineForLine) {
    struct Case {
        const char* name;
        const std::vector<std::string>* lines;
        const char* caller;
        std::size_t minutes_line;
    } const cases[] = {
        {"HALVIC.SYS", &kHalvic, "Kit door for JOHN CALLER", 7},
        {"SFDOORS.DAT", &kSfdoors, "Kit door for JOHN SMITH", 7},
    };
    for (const auto& c : cases) {
        Visit v = start("kit-visit", c.name, *c.lines);
        ASSERT_TRUE(v.door->wait_caller_text(c.caller, 20)) << c.name << "\n" << v.door->caller().text();
        EXPECT_TRUE(v.door->wait_console_text("(2400", 5, 24)) << v.door->console().text();
        v.door->send_caller("Q");
        EXPECT_TRUE(v.door->wait_caller_text("Please wait while Test Board reloads.")) << v.door->caller().text();
        EXPECT_EQ(v.door->wait_exit(20), 0);
        expect_written_back(v, *c.lines, c.minutes_line);
        EXPECT_FALSE(std::filesystem::exists(v.dir + "/PORTICO.ERR"));
    }
}

TEST(KitVisit, LocalCommandLineRunsOnTheConsoleAndWritesNothing) {
    Visit v = start("kit-local", "HALVIC.SYS", kHalvic, CallerLink::kNone, {"local"});
    DoorProcess& door = *v.door;
    const ino_t before = inode_of(v.drop);
    ASSERT_TRUE(door.wait_console_text("Kit door for SysOp", 20)) << door.console().text();
    EXPECT_TRUE(door.wait_console_text("ANSI=-1 LOCAL=1 NODE=1 BOARD=Local"));
    EXPECT_TRUE(door.wait_console_text("1 (LOCAL) SysOp", 5, 24)) << door.console().text();
    EXPECT_TRUE(door.wait_console_text("999", 5, 25));
    door.send_console("L");
    ASSERT_TRUE(door.wait_console_text("Line:"));
    door.send_console("sysop here\r");
    EXPECT_TRUE(door.wait_console_text("You typed [sysop here]")) << door.console().text();
    door.send_console("q");
    EXPECT_TRUE(door.wait_console_text("Returning you to DOS")) << door.console().text();
    EXPECT_EQ(door.wait_exit(20), 0);
    EXPECT_EQ(read_file(v.drop), joined(kHalvic));
    EXPECT_EQ(inode_of(v.drop), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(v.dir), {}), 3)
        << "door.cfg, the drop file and the visit log only";
    const std::string log = read_file(v.dir + "/VARNELLE.LOG");
    EXPECT_NE(log.find("start: caller SysOp, drop file none (LOCAL), line local"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(end: door exit, \d+ minutes?, exit status 0\n)"))) << log;
}

TEST(KitVisit, DropFileThatMakesTheVisitLocalIsStillWrittenBack) {
    std::vector<std::string> local = kHalvic;
    local[12] = "0";  // line 13: speed 0 is a local visit
    Visit v = start("kit-local-drop", "HALVIC.SYS", local, CallerLink::kNone);
    DoorProcess& door = *v.door;
    const ino_t before = inode_of(v.drop);
    ASSERT_TRUE(door.wait_console_text("LOCAL=1", 20)) << door.console().text();
    door.send_console("q");
    EXPECT_EQ(door.wait_exit(20), 0);
    EXPECT_NE(inode_of(v.drop), before) << "the drop file was not replaced";
    expect_written_back(v, local, 7);
}

// The sysop's terminal hangs up without a SIGHUP (it is not the door's controlling
// terminal): a visit that has only the console ends at once through the carrier-loss path
// and writes its drop file back; a caller on a line goes on.
TEST(KitVisit, ConsoleThatHangsUpEndsAVisitWithoutALine) {
    std::vector<std::string> speed_zero = kHalvic;
    speed_zero[12] = "0";  // line 13: speed 0 is a local visit
    struct Case {
        const char* name;
        const std::vector<std::string>* drop;
        CallerLink link;
        std::vector<std::string> args;
        bool ends;
    } const cases[] = {
        {"LOCAL on the command line", &kHalvic, CallerLink::kNone, {"LOCAL"}, true},
        {"a drop file that makes the visit local", &speed_zero, CallerLink::kNone, {}, true},
        {"a caller on a socket", &kHalvic, CallerLink::kSocketPair, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Visit v = start("kit-console-gone", "HALVIC.SYS", *c.drop, c.link, c.args, false);
        DoorProcess& door = *v.door;
        ASSERT_TRUE(door.wait_console_text("Kit command?", 20)) << door.console().text();
        const ino_t before = inode_of(v.drop);
        door.hang_up_console();
        if (c.ends) {
            // well before the inactivity watch's five minutes
            EXPECT_EQ(door.wait_exit(20), 0);
            const std::string log = read_file(v.dir + "/VARNELLE.LOG");
            EXPECT_TRUE(std::regex_search(log, std::regex(R"(end: hang-up, \d+ minutes?, exit status 0\n)"))) << log;
            if (c.args.empty()) {
                EXPECT_NE(inode_of(v.drop), before) << "the drop file was not written back";
                expect_written_back(v, *c.drop, 7);
            }
        } else {
            door.send_caller("L");
            ASSERT_TRUE(door.wait_caller_text("Line:")) << door.caller().text();
            door.send_caller("go on\r");
            EXPECT_TRUE(door.wait_caller_text("You typed [go on]")) << door.caller().text();
            door.send_caller("Q");
            EXPECT_EQ(door.wait_exit(20), 0);
        }
    }
}

TEST(KitVisit, StdioCallerOnAPtyGetsRawModeWithoutDriverEcho) {
    Visit v = start("kit-stdio", "HALVIC.SYS", kHalvic, CallerLink::kStdioPty);
    DoorProcess& door = *v.door;
    ASSERT_TRUE(door.wait_caller_text("Kit command?", 20)) << door.caller().text();
    door.send_caller("L");
    ASSERT_TRUE(door.wait_caller_text("Line:"));
    door.send_caller("abc\r");
    ASSERT_TRUE(door.wait_caller_text("You typed [abc]")) << door.caller().text();
    // The door echoes each key where it belongs; a terminal driver would have echoed "abc"
    // as one run, and turned the CR into a line feed before the door saw it.
    EXPECT_EQ(door.caller_bytes().find("abc"), door.caller_bytes().find("You typed [abc]") + 11);
    termios during{};
    ASSERT_TRUE(door.caller_terminal_modes(during));
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u) << "raw for the visit";
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(20), 0);
    termios after{};
    ASSERT_TRUE(door.caller_terminal_modes(after));
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), tcflag_t{ECHO | ICANON}) << "restored at exit";
    EXPECT_EQ(lines_of(read_file(v.drop)).at(1), "JOHN CALLER");
}

TEST(KitVisit, HangUpAndHostSignalsEndTheVisitThroughCarrierLoss) {
    struct Case {
        const char* name;
        const char* command;  // "" at the command prompt, "S" in the middle of long output
        int signo;            // 0: the caller hangs up
    } const cases[] = {
        {"hang-up at a prompt", "", 0},
        {"hang-up mid-output", "S", 0},
        {"SIGHUP", "", SIGHUP},
        {"SIGTERM", "", SIGTERM},
    };
    for (const auto& c : cases) {
        Visit v = start("kit-hangup", "HALVIC.SYS", kHalvic);
        DoorProcess& door = *v.door;
        ASSERT_TRUE(door.wait_caller_text("Kit command?", 20)) << c.name;
        const ino_t before = inode_of(v.drop);
        if (*c.command != '\0') {
            door.send_caller(c.command);
            ASSERT_TRUE(door.wait_caller_text("Scroll line 1 ")) << c.name;
        }
        if (c.signo == 0) door.hang_up();
        else door.signal(c.signo);
        EXPECT_EQ(door.wait_exit(10), 0) << c.name;
        EXPECT_TRUE(door.wait_console_text("Carrier lost ... Loading Test Board", 5)) << c.name << "\n" << door.console().text();
        EXPECT_NE(inode_of(v.drop), before) << c.name << ": drop file not written back";
        EXPECT_EQ(lines_of(read_file(v.drop)).at(1), "JOHN CALLER") << c.name;
        EXPECT_EQ(door.caller_bytes().find("Thank you for using"), std::string::npos) << c.name;
    }
}

TEST(KitVisit, RunTimeErrorIsLoggedAndLeavesTheDropFileAsTheHostWroteIt) {
    Visit v = start("kit-error", "HALVIC.SYS", kHalvic);
    DoorProcess& door = *v.door;
    ASSERT_TRUE(door.wait_caller_text("Kit command?", 20));
    const ino_t before = inode_of(v.drop);
    door.send_caller("E");
    EXPECT_TRUE(door.wait_console_text("Device I/O Error  Aborting.......", 10, 20)) << door.console().text();
    EXPECT_EQ(door.wait_exit(20), 1);
    const std::string log = read_file(v.dir + "/PORTICO.ERR");
    EXPECT_TRUE(std::regex_match(
        log, std::regex(R"(Portico: ERROR #  57  in Line 4242  ON \d\d-\d\d-\d{4} AT \d\d:\d\d:\d\d\r\n)")))
        << log;
    EXPECT_EQ(inode_of(v.drop), before);
    EXPECT_EQ(read_file(v.drop), joined(kHalvic));
}

}  // namespace
}  // namespace e2e
