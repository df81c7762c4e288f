// The ends of a visit end to end: Quit and Goodbye with their effect on the work files and the
// door record, an empty conference at entry, the work files gone after every other end, bad
// host files through the error trap, a caller without a pointer record, and two nodes on one
// board at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "board/board_door.h"
#include "kit_visit_fixture.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;

namespace {

const std::string kNumberPrompt = "ew, Number [";
const std::string kReaderPrompt = "[Q]uit:";

// Every file of the board (host files, drop file, configuration) by path, with its bytes.
std::map<std::string, std::vector<std::byte>> snapshot(const std::string& root) {
    std::map<std::string, std::vector<std::byte>> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[e.path().string()] = vb::read_bytes(e.path().string());
    return files;
}

bool exists(const std::string& dir, const std::string& name) { return fs::exists(dir + "/" + name); }

// "R", a message number, the reader's prompt, then "Q" back to the list.
void read_message(vb::BoardDoor& d, int number) {
    ASSERT_TRUE(d.type("R", kNumberPrompt)) << d.screen().text();
    ASSERT_TRUE(d.type(std::to_string(number) + "\r", kReaderPrompt)) << d.screen().text();
    ASSERT_TRUE(d.type("Q", "Next Conf:", 23)) << d.screen().text();
}

vb::Board seven_conferences() {
    vb::Board b = vb::caller_board();
    for (int n = 1; n <= 7; ++n)
        b.conferences.push_back(vb::Conference{.name = "Conf " + std::to_string(n),
                                               .messages = vb::numbered_messages(3)});
    b.current_conference = 7;
    b.node_flags = 0x05;
    return b;
}

TEST(Ends, QuitRemovesTheListAndThreadFilesAndLeavesTheDoorRecordAsItWas) {
    for (const char* key : {"Q", "q"}) {
        SCOPED_TRACE(key);
        vb::BoardDoor d(seven_conferences(), "browser_quit");
        ASSERT_TRUE(d.wait_list()) << d.screen().text();
        const std::string& dir = d.paths().node_dir;
        const auto door_record = vb::read_bytes(d.paths().door_record);
        EXPECT_TRUE(exists(dir, "M0007.MB1"));
        EXPECT_TRUE(exists(dir, "THREADS.MB1"));
        // the reader's number prompt left with an empty answer keeps its text work file
        ASSERT_TRUE(d.type("R", kNumberPrompt)) << d.screen().text();
        ASSERT_TRUE(d.type("2\r", kReaderPrompt)) << d.screen().text();
        ASSERT_TRUE(d.type("N", kNumberPrompt)) << d.screen().text();
        const int clears = d.clears();
        d.keys("\r");
        ASSERT_TRUE(d.wait_clears(clears + 1));
        ASSERT_TRUE(d.wait_list()) << d.screen().text();
        EXPECT_TRUE(exists(dir, "MSGTXT.MB1"));
        d.keys(key);
        EXPECT_EQ(d.door().wait_exit(15), 0);
        EXPECT_FALSE(exists(dir, "M0007.MB1"));
        EXPECT_FALSE(exists(dir, "THREADS.MB1"));
        EXPECT_TRUE(exists(dir, "MSGTXT.MB1"));  // the reader's own, not removed by the sign-off
        EXPECT_EQ(vb::read_bytes(d.paths().door_record), door_record);
    }
}

TEST(Ends, GoodbyeSetsOnlyTheHangUpBit) {
    for (const char* key : {"G", "g"}) {
        SCOPED_TRACE(key);
        vb::BoardDoor d(seven_conferences(), "browser_goodbye");
        ASSERT_TRUE(d.wait_list()) << d.screen().text();
        auto expected = vb::read_bytes(d.paths().door_record);
        ASSERT_EQ(expected[32], std::byte{0x05});
        fs::remove(d.paths().node_dir + "/THREADS.MB1");  // removed by hand: the sign-off goes on
        d.keys(key);
        EXPECT_EQ(d.door().wait_exit(15), 0);
        expected[32] = std::byte{0x45};
        EXPECT_EQ(vb::read_bytes(d.paths().door_record), expected);
        EXPECT_FALSE(exists(d.paths().node_dir, "M0007.MB1"));
    }
}

TEST(Ends, AnEmptyConferenceAtEntryEndsAfterOneKeyWithoutWorkFiles) {
    for (bool files : {true, false}) {
        SCOPED_TRACE(files ? "empty header file" : "no header file");
        vb::Board b = vb::caller_board();
        b.conferences = {vb::Conference{.name = "Nothing", .write_message_files = files}};
        vb::BoardDoor d(b, "browser_empty");
        ASSERT_TRUE(d.wait("This conference is empty!", 1)) << d.screen().text();
        ASSERT_TRUE(d.wait("Press any key to continue", 3)) << d.screen().text();
        EXPECT_TRUE(d.door().running());
        d.keys("x");
        EXPECT_EQ(d.door().wait_exit(15), 0);
        EXPECT_FALSE(exists(d.paths().node_dir, "M0001.MB1"));
        EXPECT_FALSE(exists(d.paths().node_dir, "THREADS.MB1"));
        EXPECT_EQ(fs::file_size(d.paths().header_file(1)), 0u);  // a missing one is created empty
    }
}

// Every end the door lives through takes the node's work files with it, as Quit does: none is
// left for the tools to mistake for a visit in progress. The empty conference ends before any
// scan, so its case starts with the thread and text work files of a visit killed outright.
TEST(Ends, EveryOtherEndLeavesNoWorkFile) {
    using Door = e2e::DoorProcess;
    struct Case {
        const char* name;
        bool empty_conference;
        void (*reach)(Door&);  // from the list prompt to where the visit ends
        void (*end)(Door&, const vb::BoardPaths&, e2e::DoorClock&);
        int status;
        const char* reason;             // as the visit log's end line gives it
        std::vector<std::string> made;  // work files there before the end
    } const kCases[] = {
        {"hang-up at the list",
         false,
         [](Door&) {},
         [](Door& d, const vb::BoardPaths&, e2e::DoorClock&) { d.hang_up(); },
         0,
         "hang-up",
         {"M0001.MB1", "THREADS.MB1"}},
        {"SIGHUP in the reader",
         false,
         [](Door& d) {
             d.send_caller("R");
             ASSERT_TRUE(d.wait_console_text(kNumberPrompt, 15)) << d.console().text();
             d.send_caller("2\r");
             ASSERT_TRUE(d.wait_console_text(kReaderPrompt, 15)) << d.console().text();
         },
         [](Door& d, const vb::BoardPaths&, e2e::DoorClock&) { d.signal(SIGHUP); },
         0,
         "hang-up",
         {"M0001.MB1", "THREADS.MB1", "MSGTXT.MB1"}},
        {"SIGTERM at the list",
         false,
         [](Door&) {},
         [](Door& d, const vb::BoardPaths&, e2e::DoorClock&) { d.signal(SIGTERM); },
         0,
         "hang-up",
         {"M0001.MB1", "THREADS.MB1"}},
        {"the sysop's F8",
         false,
         [](Door&) {},
         [](Door& d, const vb::BoardPaths&, e2e::DoorClock&) { d.send_console("\x1b[C\x1b[19~"); },
         0,
         "sysop",
         {"M0001.MB1", "THREADS.MB1"}},
        {"the time limit",
         false,
         [](Door&) {},
         [](Door&, const vb::BoardPaths&, e2e::DoorClock& clock) {
             clock.set("2026-12-22 11:00:00");
         },
         0,
         "time limit",
         {"M0001.MB1", "THREADS.MB1"}},
        {"inactivity",
         false,
         [](Door&) {},
         [](Door&, const vb::BoardPaths&, e2e::DoorClock& clock) {
             clock.set("2026-12-22 11:03:01");
         },
         0,
         "keyboard time-out",
         {"M0001.MB1", "THREADS.MB1"}},
        {"a run-time error",
         false,
         [](Door&) {},
         [](Door& d, const vb::BoardPaths& p, e2e::DoorClock&) {
             // the pointer file, read for every page, is no file any more
             fs::remove(p.mwork + "/USERS.SPM");
             fs::create_directory(p.mwork + "/USERS.SPM");
             d.send_caller("-");
             // the held clock holds the report's pause too: the sysop's key ends it
             ASSERT_TRUE(d.wait_console_text("Aborting", 15)) << d.console().text();
             d.send_console("x");
         },
         1,
         "error",
         {"M0001.MB1", "THREADS.MB1"}},
        {"an empty conference",
         true,
         [](Door&) {},
         [](Door& d, const vb::BoardPaths&, e2e::DoorClock&) {
             ASSERT_TRUE(d.wait_console_text("Press any key to continue", 15, 3))
                 << d.console().text();
             d.send_caller("x");
         },
         0,
         "empty conference",
         {"THREADS.MB1", "MSGTXT.MB1"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        e2e::DoorClock clock("2026-12-22 10:58:00");
        vb::Board b = vb::caller_board();
        b.drop->minutes_left = 3;
        b.conferences = {vb::Conference{.name = "One", .messages = vb::numbered_messages(3)}};
        if (c.empty_conference) b.conferences[0].messages.clear();
        const vb::BoardPaths paths =
            vb::write_board(e2e::make_temp_dir("browser_every_end") + "/board", b);
        const std::string& dir = paths.node_dir;
        if (c.empty_conference)
            for (const std::string& name : c.made)
                e2e::write_file(dir + "/" + name, std::string(81, ' '));
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {paths.config};
        o.cwd = dir;
        o.env = paths.env;
        o.env.insert(clock.env().begin(), clock.env().end());
        Door d(o);
        if (!c.empty_conference) {
            ASSERT_TRUE(d.wait_console_text("Next Conf:", 15, 23)) << d.console().text();
        }
        c.reach(d);
        for (const std::string& name : c.made) EXPECT_TRUE(exists(dir, name)) << name;
        c.end(d, paths, clock);
        EXPECT_EQ(d.wait_exit(20), c.status);
        const std::string log = e2e::read_file(dir + "/VARNELLE.LOG");
        EXPECT_NE(log.find(std::string("end: ") + c.reason + ","), std::string::npos) << log;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            EXPECT_FALSE(std::regex_match(name, std::regex(R"((M\d{4}|THREADS|MSGTXT)\.MB1)")))
                << name;
        }
    }
}

// Each way a visit ends leaves its start line and its end line in VARNELLE.LOG: the caller,
// the drop file and the line, then the reason, the minutes and the exit status.
TEST(Ends, TheVisitLogHasAStartAndAnEndLineWithTheReason) {
    struct Case {
        const char* reason;
        void (*change)(vb::Board&);
        void (*end)(vb::BoardDoor&);
        int status;
    } const kCases[] = {
        {"quit", [](vb::Board&) {}, [](vb::BoardDoor& d) { d.keys("Q"); }, 0},
        {"goodbye", [](vb::Board&) {}, [](vb::BoardDoor& d) { d.keys("G"); }, 0},
        {"hang-up", [](vb::Board&) {}, [](vb::BoardDoor& d) { d.door().hang_up(); }, 0},
        {"sysop", [](vb::Board&) {}, [](vb::BoardDoor& d) { d.door().send_console("\x1b[C\x1b[19~"); }, 0},
        {"empty conference", [](vb::Board& b) { b.conferences[0].messages.clear(); },
         [](vb::BoardDoor& d) {
             ASSERT_TRUE(d.wait("Press any key to continue", 3)) << d.screen().text();
             d.keys("x");
         },
         0},
        {"error", [](vb::Board& b) { b.current_conference = 0; }, [](vb::BoardDoor&) {}, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reason);
        vb::Board b = vb::caller_board();
        b.conferences = {vb::Conference{.name = "One", .messages = vb::numbered_messages(3)}};
        c.change(b);
        vb::BoardDoor d(b, "browser_visit_log");
        if (c.status == 0 && std::string(c.reason) != "empty conference") {
            ASSERT_TRUE(d.wait_list()) << d.screen().text();
        }
        c.end(d);
        EXPECT_EQ(d.door().wait_exit(20), c.status);
        std::vector<std::string> lines;
        std::istringstream log(e2e::read_file(d.paths().node_dir + "/VARNELLE.LOG"));
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(std::regex_search(lines.front(),
                                      std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 1: start: caller John Doe, )"
                                                 R"(drop file HALVIC\.SYS .*HALVIC\.SYS\)?, line COM1 fd:3$)")))
            << lines.front();
        EXPECT_TRUE(std::regex_search(lines.back(), std::regex(std::string(R"(node 1: end: )") + c.reason +
                                                               R"(, \d+ minutes?, exit status )" +
                                                               std::to_string(c.status) + "$")))
            << lines.back();
    }
}

TEST(Ends, BadHostFilesEndThroughTheErrorTrapAndTouchNothing) {
    const struct {
        const char* what;
        int code;
        void (*change)(vb::Board&);
        bool short_config;
    } kCases[] = {
        {"configuration file of four lines", 62, [](vb::Board&) {}, true},
        {"conference 0 in the door record", 63, [](vb::Board& b) { b.current_conference = 0; }, false},
        {"conference past the end of MCONF.DAT", 62, [](vb::Board& b) { b.current_conference = 3; }, false},
        // (a header text without its NUL no longer ends the visit: damaged_header_test)
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        vb::Board b = vb::caller_board();
        b.conferences = {vb::Conference{.name = "One", .messages = vb::numbered_messages(3)},
                         vb::Conference{.name = "Two", .messages = vb::numbered_messages(3)}};
        c.change(b);
        const std::string root = e2e::make_temp_dir("browser_errors") + "/board";
        const vb::BoardPaths paths = vb::write_board(root, b);
        if (c.short_config) {
            std::ifstream in(paths.config);
            std::string lines, line;
            for (int i = 0; i < 4 && std::getline(in, line); ++i) lines += line + "\n";
            in.close();
            e2e::write_file(paths.config, lines);
        }
        const auto before = snapshot(root);
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {paths.config};
        o.cwd = paths.node_dir;
        o.env = paths.env;
        e2e::DoorProcess door(o);
        EXPECT_EQ(door.wait_exit(20), 1);
        const std::string log = e2e::read_file(paths.node_dir + "/PORTICO.ERR");
        EXPECT_NE(log.find("Portico: ERROR #  " + std::to_string(c.code) + "  in Line"), std::string::npos) << log;
        const auto after = snapshot(root);
        for (const auto& [path, bytes] : before) {
            ASSERT_EQ(after.count(path), 1u) << path;
            EXPECT_EQ(after.at(path), bytes) << path;
        }
        // beside the logs, only the node's lock file is new: no work file stays behind
        for (const auto& [path, bytes] : after) {
            const std::string name = fs::path(path).filename().string();
            if (before.count(path) == 0) {
                EXPECT_TRUE(name == "PORTICO.ERR" || name == "VARNELLE.LOG" ||
                            name == "varnelle.lck")
                    << path;
            }
        }
    }
}

TEST(Ends, ACallerWithoutAPointerRecordReadsNoneAndLeavesThePointerFileAlone) {
    vb::Board b = vb::caller_board();
    b.drop->user_record_number = 0;  // as DORINFOx.DEF and GTUSER.BBS leave it
    b.conferences = {vb::Conference{.name = "One", .messages = vb::numbered_messages(3)}};
    b.users[0].pointers[1] = vb::Pointer{.last_read = 2};  // someone else's record 1
    vb::BoardDoor d(b, "browser_no_pointer");
    ASSERT_TRUE(d.wait_list()) << d.screen().text();
    const std::string spm = d.paths().mwork + "/USERS.SPM";
    const auto pointers = vb::read_bytes(spm);
    EXPECT_NE(d.row(19).find("Last: NONE"), std::string::npos) << d.row(19);
    read_message(d, 3);
    d.keys("Q");
    EXPECT_EQ(d.door().wait_exit(15), 0);
    EXPECT_EQ(vb::read_bytes(spm), pointers);
}

TEST(Ends, TwoNodesOnOneBoardKeepTheirOwnWorkFilesAndPointers) {
    const std::string root = e2e::make_temp_dir("browser_two_nodes") + "/board";
    vb::Board b = vb::caller_board();
    b.users = {vb::User{}, vb::User{}, vb::User{}};
    b.conferences = {vb::Conference{.name = "Shared", .messages = vb::numbered_messages(4)}};
    const vb::BoardPaths node1 = vb::write_board(root, b);
    b.node = 2;
    b.drop->node = 2;
    b.drop->user_record_number = 3;
    b.drop->user_name = "Jane Roe";
    const vb::BoardPaths node2 = vb::write_board(root, b);
    const std::string shared = root + "/DOORS";  // both doors started in one directory
    fs::create_directories(shared);
    const std::string spm = node1.mwork + "/USERS.SPM";
    auto expected = vb::read_bytes(spm);

    auto start = [&](const vb::BoardPaths& p) {
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {p.config};
        o.cwd = shared;
        o.env = p.env;
        return std::make_unique<e2e::DoorProcess>(o);
    };
    auto one = start(node1);
    auto two = start(node2);
    ASSERT_TRUE(one->wait_console_text("Next Conf:", 15, 23)) << one->console().text();
    ASSERT_TRUE(two->wait_console_text("Next Conf:", 15, 23)) << two->console().text();
    for (const char* f : {"M0001.MB1", "THREADS.MB1", "M0001.MB2", "THREADS.MB2"})
        EXPECT_TRUE(exists(shared, f)) << f;

    auto read = [](e2e::DoorProcess& door, int number) {
        door.send_caller("R");
        ASSERT_TRUE(door.wait_console_text(kNumberPrompt, 15)) << door.console().text();
        door.send_caller(std::to_string(number) + "\r");
        ASSERT_TRUE(door.wait_console_text(kReaderPrompt, 15)) << door.console().text();
        door.send_caller("Q");
        ASSERT_TRUE(door.wait_console_text("Next Conf:", 15, 23)) << door.console().text();
    };
    read(*one, 2);
    read(*two, 3);
    one->send_caller("Q");
    EXPECT_EQ(one->wait_exit(15), 0);
    EXPECT_FALSE(exists(shared, "M0001.MB1"));
    EXPECT_TRUE(exists(shared, "M0001.MB2"));
    EXPECT_TRUE(exists(shared, "THREADS.MB2"));
    two->send_caller("Q");
    EXPECT_EQ(two->wait_exit(15), 0);

    // user 2's pointer is 2 and user 3's is 3; every other byte as the host wrote it
    expected[13 * 1] = std::byte{2};
    expected[13 * 2] = std::byte{3};
    EXPECT_EQ(vb::read_bytes(spm), expected);
}

TEST(Ends, HelpAndVersionPrintAndTouchNoFile) {
    const struct { const char* arg; const char* text; } kCases[] = {
        {"--help", "usage: varnelle CONFIG"}, {"--version", "Varnelle v1.1"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.arg);
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {c.arg};
        o.cwd = e2e::make_temp_dir("browser_help");
        o.link = e2e::CallerLink::kNone;
        e2e::DoorProcess door(o);
        EXPECT_TRUE(door.wait_console_text(c.text, 15)) << door.console().text();
        EXPECT_EQ(door.wait_exit(15), 0);
        EXPECT_TRUE(fs::is_empty(o.cwd));
    }
}

}  // namespace
