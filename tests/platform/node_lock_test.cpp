// The node's lock: taken once per node, seen as busy by another process and by a second
// taker, free again when its holder goes, and never taken through a symlink.
#include "platform/node_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace varnelle {
namespace {

using testing::TempDir;

// What a probe or a take in another process answers (fcntl locks do not conflict within one
// process): the status as a number, from the child's exit code.
NodeLockStatus in_child(const std::string& dir, bool take) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const NodeLockResult r = take ? node_lock_take(dir) : node_lock_probe(dir);
        ::_exit(static_cast<int>(r.status));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<NodeLockStatus>(WEXITSTATUS(status));
}

TEST(NodeLock, HeldUntilItsHolderLetsGo) {
    TempDir dir("node-lock");
    EXPECT_EQ(node_lock_probe(dir.path()).status, NodeLockStatus::kFree) << "no lock file yet";

    {
        NodeLockResult held = node_lock_take(dir.path());
        ASSERT_EQ(held.status, NodeLockStatus::kTaken) << held.error;
        EXPECT_TRUE(std::filesystem::exists(dir / kNodeLockName));
        EXPECT_EQ(in_child(dir.path(), false), NodeLockStatus::kBusy);
        EXPECT_EQ(in_child(dir.path(), true), NodeLockStatus::kBusy);
    }
    // the descriptor closed: the lock went with it, the file stays
    EXPECT_EQ(in_child(dir.path(), false), NodeLockStatus::kFree);
    EXPECT_EQ(in_child(dir.path(), true), NodeLockStatus::kTaken);
    EXPECT_TRUE(std::filesystem::exists(dir / kNodeLockName));
}

TEST(NodeLock, TheBusyAnswerNamesTheHolder) {
    TempDir dir("node-lock");
    NodeLockResult held = node_lock_take(dir.path());
    ASSERT_EQ(held.status, NodeLockStatus::kTaken);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const NodeLockResult r = node_lock_probe(dir.path());
        const pid_t holder = r.holder;
        (void)!::write(fds[1], &holder, sizeof holder);
        ::_exit(0);
    }
    pid_t holder = 0;
    ASSERT_EQ(::read(fds[0], &holder, sizeof holder), static_cast<ssize_t>(sizeof holder));
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(holder, ::getpid());
}

TEST(NodeLock, ASymlinkInPlaceOfTheLockFileIsNeverFollowed) {
    TempDir dir("node-lock");
    dir.write("elsewhere", "keep me");
    std::filesystem::create_symlink(dir / "elsewhere", dir / kNodeLockName);
    const NodeLockResult r = node_lock_take(dir.path());
    EXPECT_EQ(r.status, NodeLockStatus::kFailed);
    EXPECT_EQ(r.error, ELOOP);
    EXPECT_EQ(node_lock_probe(dir.path()).status, NodeLockStatus::kFailed);
}

}  // namespace
}  // namespace varnelle
