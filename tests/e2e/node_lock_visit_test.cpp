// The node's lock end to end: a door holds it at every prompt of its visit and lets it go when
// it ends; a second door for a busy node is refused at start-up and touches nothing of the
// node, while the first runs on; a node directory that names nothing leaves the visit without
// the lock and the diagnostics say so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/board_door.h"
#include "kit_visit_fixture.h"
#include "platform/node_lock.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;
using varnelle::NodeLockStatus;

namespace {

// A door on the board's node 1: the remote caller of the drop file on a socket, or a LOCAL
// visit on the console alone.
std::unique_ptr<e2e::DoorProcess> start_door(const vb::BoardPaths& p, bool local,
                                             const std::string& stderr_path = {}) {
    e2e::DoorOptions o;
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {p.config};
    if (local) o.args.push_back("LOCAL");
    o.cwd = p.node_dir;
    o.env = p.env;
    o.link = local ? e2e::CallerLink::kNone : e2e::CallerLink::kSocketPair;
    o.stderr_path = stderr_path;
    return std::make_unique<e2e::DoorProcess>(o);
}

bool wait_list(e2e::DoorProcess& d) { return d.wait_console_text("Next Conf:", 15, 23); }

vb::Board one_conference() {
    vb::Board b = vb::caller_board();
    b.conferences = {vb::Conference{.name = "One", .messages = vb::numbered_messages(3)}};
    return b;
}

// Every file of the node directory but the log, with its bytes; the spy socket by its inode.
std::map<std::string, std::string> node_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().string();
        if (e.path().filename() == "VARNELLE.LOG") continue;
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode))
            files[name] = e2e::read_file(name);
        else
            files[name] = "inode " + std::to_string(st.st_ino);
    }
    return files;
}

TEST(NodeLockVisit, HeldAtEveryPromptAndLetGoWhenTheDoorEnds) {
    vb::BoardDoor d(one_conference(), "node_lock_held");
    const std::string dir = d.paths().node_dir;
    const struct {
        const char* where;
        const char* keys;
        const char* text;  // shown once the door waits there
    } kSteps[] = {
        {"the list prompt", "", "Next Conf:"},
        {"the help legend", "H", "press any key to continue"},
        {"the reader's number prompt", "xR", "ew, Number ["},
        {"the reader's prompt", "2\r", "[Q]uit:"},
        {"the thread list", "QT", "[Q]uit, Number [1-"},
        {"the conference prompt", "Q\rC", "[A]ll, [N]etwork, Number [1-"},
    };
    for (const auto& s : kSteps) {
        SCOPED_TRACE(s.where);
        d.keys(s.keys);
        ASSERT_TRUE(d.wait(s.text)) << d.screen().text();
        const auto probe = varnelle::node_lock_probe(dir);
        EXPECT_EQ(probe.status, NodeLockStatus::kBusy);
        EXPECT_EQ(probe.holder, d.door().pid());
    }
    d.door().hang_up();
    EXPECT_EQ(d.door().wait_exit(15), 0);
    EXPECT_EQ(varnelle::node_lock_probe(dir).status, NodeLockStatus::kFree);
}

// The first door's visit goes on untouched, its work files and spy socket where they were; it
// ends as always, and after it a new door starts on the node.
TEST(NodeLockVisit, ASecondDoorForABusyNodeIsRefusedWhileTheFirstRunsOn) {
    const struct {
        const char* name;
        bool first_local;
        bool second_local;
    } kCases[] = {
        {"two callers' doors", false, false},
        {"a LOCAL visit after a caller's door", false, true},
        {"a caller's door after a LOCAL visit", true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string temp = e2e::make_temp_dir("node_lock_busy");
        const vb::BoardPaths paths = vb::write_board(temp + "/board", one_conference());
        const std::string& dir = paths.node_dir;
        auto first = start_door(paths, c.first_local);
        ASSERT_TRUE(wait_list(*first)) << first->console().text();
        for (const char* name : {"M0001.MB1", "THREADS.MB1"})
            ASSERT_TRUE(fs::exists(dir + "/" + name)) << name;
        // a caller's visit has its spy socket (a LOCAL one is the console's own)
        ASSERT_EQ(fs::exists(dir + "/varnelle.spy"), !c.first_local);
        const auto before = node_files(dir);
        const std::string log_before = e2e::read_file(dir + "/VARNELLE.LOG");

        const std::string err = temp + "/second.stderr";
        auto second = start_door(paths, c.second_local, err);
        EXPECT_EQ(second->wait_exit(20), 2);
        const std::string said = e2e::read_file(err);
        const std::string lock = dir + "/varnelle.lck";
        EXPECT_NE(
            said.find("node 1 is in use: another door (process " + std::to_string(first->pid()) +
                      ") holds its lock H:\\NODE1\\varnelle.lck (" + lock + ")"),
            std::string::npos)
            << said;
        EXPECT_TRUE(second->console().text().find("Node 1 is in use") != std::string::npos)
            << second->console().text();
        EXPECT_EQ(second->caller_bytes(), "");
        EXPECT_EQ(node_files(dir), before);
        // the log gained the refusal and no visit of its own
        const std::string log = e2e::read_file(dir + "/VARNELLE.LOG");
        ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0);
        const std::string added = log.substr(log_before.size());
        EXPECT_NE(added.find("is in use"), std::string::npos) << added;
        EXPECT_EQ(added.find("start:"), std::string::npos) << added;
        EXPECT_EQ(added.find("end:"), std::string::npos) << added;

        // the first visit goes on and ends as it would have
        if (c.first_local)
            first->send_console("H");
        else
            first->send_caller("H");
        ASSERT_TRUE(first->wait_console_text("press any key to continue", 15))
            << first->console().text();
        if (c.first_local)
            first->send_console("xQ");
        else
            first->send_caller("xQ");
        EXPECT_EQ(first->wait_exit(15), 0);
        EXPECT_FALSE(fs::exists(dir + "/M0001.MB1"));
        EXPECT_FALSE(fs::exists(dir + "/varnelle.spy"));

        auto next = start_door(paths, c.second_local);
        ASSERT_TRUE(wait_list(*next)) << next->console().text();
        if (c.second_local)
            next->send_console("Q");
        else
            next->send_caller("Q");
        EXPECT_EQ(next->wait_exit(15), 0);
    }
}

// A configuration line 5 that names nothing on this machine, or a lock file that is a
// symlink (never followed): the visit runs without the lock, and the diagnostics say why.
// (The kit's test door reads no more of the file than the lock's line, so its visit goes on
// where the browser would stop.)
TEST(NodeLockVisit, ANodeWithoutItsLockRunsOnAndSaysSo) {
    const struct {
        const char* line5;  // nullptr: the test's directory, with a symlink for the lock file
        const char* said;
    } kCases[] = {
        {"Q:\\NODE1", "node lock: the node directory Q:\\NODE1 is not found"},
        {"/nonexistent/node1", "node lock: the node directory /nonexistent/node1 is not found"},
        {"   ", "line 5 (the node directory) is blank; the visit runs without the node's lock"},
        {nullptr, "/varnelle.lck: cannot be opened (Too many levels of symbolic links)"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line5 != nullptr ? c.line5 : "symlink");
        const std::string dir = e2e::make_temp_dir("node_lock_none");
        if (c.line5 == nullptr) fs::create_symlink(dir + "/elsewhere", dir + "/varnelle.lck");
        e2e::write_file(dir + "/door.cfg",
                        e2e::joined({dir + "/HALVIC.SYS", "Test Board", "Sam", "Sysop",
                                     c.line5 != nullptr ? c.line5 : dir}));
        e2e::write_file(dir + "/HALVIC.SYS", e2e::joined(e2e::halvic_lines()));
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/kitdoor";
        o.args = {dir + "/door.cfg"};
        o.cwd = dir;
        o.stderr_path = dir + "/stderr";
        e2e::DoorProcess door(o);
        ASSERT_TRUE(door.wait_caller_text("it command?", 20)) << door.caller().text();
        const std::string said = e2e::read_file(o.stderr_path);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("the visit runs without the node's lock"), std::string::npos) << said;
        door.send_caller("Q");
        EXPECT_EQ(door.wait_exit(20), 0);
        EXPECT_FALSE(fs::exists(dir + "/elsewhere"));
    }
}

}  // namespace
