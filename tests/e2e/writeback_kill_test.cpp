// A door killed (SIGKILL) in the middle of its drop-file write-back, with every fsync slowed
// so that the kill lands while the temporary copy is being flushed, again and again: the drop
// file is always whole, the temporary is its writer's alone (0600), and the next run removes
// what the killed one left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 12;

std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (name.find(".varnelle-") != std::string::npos) out.push_back(e.path());
    }
    return out;
}

// Waits (reading the door's output meanwhile) until a temporary shows in `dir`.
bool wait_temporary(DoorProcess& door, const std::string& dir, double timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!temporaries(dir).empty()) return true;
        door.pump(0.005);
        if (!door.running()) return !temporaries(dir).empty();
    }
    return false;
}

mode_t mode_of(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A HALVIC.SYS as the host wrote it or as the door writes it back: 18 whole lines, the same
// caller, nothing cut off.
void expect_whole(const std::string& bytes) {
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "the file ends inside a line";
    const auto lines = lines_of(bytes);
    ASSERT_EQ(lines.size(), 18u) << bytes;
    EXPECT_EQ(lines[1], "JOHN CALLER");
    EXPECT_EQ(lines[2], "SECRET");
    EXPECT_EQ(lines[16], "Test Board");
}

TEST(WriteBackKill, TheDropFileStaysWholeAndNoTemporaryOutlivesTheNextRun) {
    const std::string lib = binary_dir() + "/slow_fsync.so";
    ASSERT_TRUE(fs::exists(lib)) << lib;
    const std::string dir = make_temp_dir("writeback-kill");
    const std::string drop = dir + "/HALVIC.SYS";
    write_file(dir + "/door.cfg", joined({drop, "Test Board", "Sam", "Sysop"}));
    write_file(drop, joined(halvic_lines()));
    fs::permissions(drop, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    o.args = {dir + "/door.cfg"};
    o.cwd = dir;
    o.env = {{"LD_PRELOAD", lib}, {"SLOW_FSYNC_MS", "400"}};

    for (int run = 0; run <= kKills; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const bool kill = run < kKills;
        DoorProcess door(o);
        ASSERT_TRUE(door.wait_caller_text("it command?", 20)) << door.caller().text();
        // the start-up of this run has removed what the killed one before it left
        EXPECT_TRUE(temporaries(dir).empty());
        door.send_caller("Q");
        if (!kill) {
            EXPECT_EQ(door.wait_exit(30), 0);
            break;
        }
        ASSERT_TRUE(wait_temporary(door, dir, 20)) << "no write-back seen";
        const auto temp = temporaries(dir);
        ASSERT_EQ(temp.size(), 1u);
        door.signal(SIGKILL);
        EXPECT_EQ(door.wait_exit(10), 128 + SIGKILL);
        // killed while flushing: the copy is still the writer's alone
        if (fs::exists(temp[0])) {
            EXPECT_EQ(mode_of(temp[0]), 0600) << "the temporary holds the caller's password";
        }
        expect_whole(read_file(drop));
        if (::testing::Test::HasFatalFailure()) break;
    }
    expect_whole(read_file(drop));
    EXPECT_TRUE(temporaries(dir).empty()) << "a temporary outlived the run after the kill";
    EXPECT_EQ(mode_of(drop), 0640) << "the host's mode comes back at the rename";
}

}  // namespace
}  // namespace e2e
