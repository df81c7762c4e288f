// halvic-mkboard's drop files: for each kind, a node and a remote or local caller, the board
// it writes starts the door for that caller on that node, with the environment it prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "harness/door_process.h"

namespace fs = std::filesystem;

namespace {

// The program's standard output; `status` gets its exit status.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = WEXITSTATUS(::pclose(p));
    return out;
}

TEST(Mkboard, EachDropFileKindStartsTheDoorForItsCallerAndNode) {
    struct Case {
        const char* kind;
        int node;
        bool local;
        const char* drop_name;
        const char* node_and_line;  // the start of the sysop's row 24
        const char* name;           // the caller, as the kind spells the name
    } const kCases[] = {
        {"HALVIC.SYS", 1, false, "HALVIC.SYS", "1 (38400", "Demo Caller"},
        {"DOOR.SYS", 4, false, "DOOR.SYS", "4 (38400", "DEMO CALLER"},
        {"DOOR32.SYS", 12, false, "DOOR32.SYS", "12(38400", "Demo Caller"},
        {"DORINFO", 11, false, "DORINFOB.DEF", "11(38400", "DEMO CALLER"},
        {"DORINFO", 200, false, "DORINFOC8.DEF", "200(38400", "DEMO CALLER"},
        {"CALLINFO.BBS", 3, false, "CALLINFO.BBS", "3 (38400", "DEMO CALLER"},
        {"GTUSER.BBS", 1, false, "GTUSER.BBS", "1 (38400", "DEMO CALLER"},
        {"SFDOORS.DAT", 5, false, "SFDOORS.DAT", "5 (38400", "DEMO CALLER"},
        {"USERINFO.DAT", 6, false, "USERINFO.DAT", "6 (38400", "DEMO CALLER"},
        {"SFDOORS.DAT", 7, true, "SFDOORS.DAT", "7 (LOCAL", "DEMO CALLER"},
        {"PCBOARD.SYS", 9, false, "PCBOARD.SYS", "9 (38400", "DEMO CALLER"},
        {"USERS.SYS", 8, false, "USERS.SYS", "8 (38400", "DEMO CALLER"},
        {"DOOR.SYS", 2, true, "DOOR.SYS", "2 (LOCAL", "DEMO CALLER"},
    };
    for (const Case& c : kCases) {
        const std::string dir = e2e::make_temp_dir("mkboard");
        const std::string node_dir = dir + "/b/NODE" + std::to_string(c.node);
        int status = -1;
        const std::string printed = run(e2e::binary_dir() + "/halvic-mkboard " + dir + "/b --messages 20 --users 3" +
                                             " --drop " + c.kind + " --node " + std::to_string(c.node) +
                                             (c.local ? " --local" : "") + " --handle 3",
                                         status);
        ASSERT_EQ(status, 0) << c.kind << "\n" << printed;
        ASSERT_TRUE(fs::exists(node_dir + "/" + c.drop_name)) << c.kind << "\n" << printed;
        EXPECT_NE(printed.find("export PORTICO_DRIVE_H=" + dir + "/b"), std::string::npos) << printed;

        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {node_dir + "/VARNELLE.CFG"};
        o.cwd = node_dir;
        o.env = {{"PORTICO_DRIVE_H", dir + "/b"}};
        o.link = c.local ? e2e::CallerLink::kNone : e2e::CallerLink::kSocketPair;
        e2e::DoorProcess door(o);
        EXPECT_TRUE(door.wait_console_text(c.name, 20, 24)) << c.kind << "\n" << door.console().text();
        EXPECT_EQ(door.console().row(24).rfind(c.node_and_line, 0), 0u) << c.kind << "\n" << door.console().row(24);
        if (c.local) {
            EXPECT_TRUE(door.wait_console_text("Next Conf:", 10, 23)) << c.kind;
            door.send_console("Q");
        } else {
            EXPECT_TRUE(door.wait_caller_text("Next Conf:", 10, 23)) << c.kind << "\n" << door.caller().text();
            door.send_caller("Q");
        }
        EXPECT_EQ(door.wait_exit(15), 0) << c.kind;
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "kept %s\n", dir.c_str());
            return;
        }
        fs::remove_all(dir);
    }
}

TEST(Mkboard, RefusesWhatItCannotWrite) {
    for (const char* args : {"--drop NOPE.SYS", "--node 0", "--node 256", "--users x", "--handle -1"}) {
        const std::string dir = e2e::make_temp_dir("mkboard-bad");
        int status = -1;
        run(e2e::binary_dir() + "/halvic-mkboard " + dir + "/b " + args + " 2>/dev/null", status);
        EXPECT_EQ(status, 2) << args;
        EXPECT_FALSE(fs::exists(dir + "/b")) << args << ": a board was written";
        fs::remove_all(dir);
    }
}

}  // namespace
