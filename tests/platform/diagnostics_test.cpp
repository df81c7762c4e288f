// Diagnostics: every line reaches VARNELLE.LOG and standard error (unless standard error is
// the caller's line), a log that cannot be written is told about, and nodes appending to one
// log never interleave within a line.
#include "platform/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fd_io.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

// Runs `body` with the working directory in `dir` and standard error in a file; returns what
// went to standard error.
std::string run_in(const std::string& dir, const std::function<void()>& body) {
    char saved_cwd[4096];
    EXPECT_NE(::getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    const std::string err_path = dir + "/.stderr";
    std::fflush(stderr);
    const int saved_err = ::dup(STDERR_FILENO);
    FILE* err = std::fopen(err_path.c_str(), "w+");
    ::dup2(::fileno(err), STDERR_FILENO);
    EXPECT_EQ(::chdir(dir.c_str()), 0);
    body();
    EXPECT_EQ(::chdir(saved_cwd), 0);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_err);
    std::fclose(err);
    std::ifstream in(err_path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(err_path.c_str());
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (\d+|\?): )");

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override {
        diagnostics_set_node(0);
        diagnostics_set_stderr_is_caller(false);
        diagnostics_hold_stderr(false);
    }
    void TearDown() override { SetUp(); }
    testing::TempDir dir;
};

TEST_F(Diagnostics, ErrorGoesToLogAndStderrWithStamp) {
    const std::string err = run_in(dir.path(), [] {
        diagnose("H:\\PCB\\MAIN\\PCBOARD.DAT: drive H is not mapped (set PORTICO_DRIVE_H)");
        diagnostics_set_node(3);
        diagnose("/srv/bbs/node3/DOOR.SYS: No such file or directory");
    });
    const auto log = lines_of(dir.read("VARNELLE.LOG"));
    ASSERT_EQ(log.size(), 2u) << dir.read("VARNELLE.LOG");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log[0], m, kStamp)) << log[0];
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(m[1], "?");
    EXPECT_EQ(m.suffix(), "H:\\PCB\\MAIN\\PCBOARD.DAT: drive H is not mapped (set PORTICO_DRIVE_H)");
    ASSERT_TRUE(std::regex_search(log[1], m, kStamp)) << log[1];
    EXPECT_EQ(m[1], "3");
    EXPECT_EQ(m.suffix(), "/srv/bbs/node3/DOOR.SYS: No such file or directory");
    EXPECT_EQ(err, "varnelle: " + log[0] + "\nvarnelle: " + log[1] + "\n");
}

TEST_F(Diagnostics, StderrThatIsTheCallersLineGetsNothing) {
    const std::string err = run_in(dir.path(), [] {
        diagnostics_set_stderr_is_caller(true);
        diagnose("to the log only");
    });
    EXPECT_EQ(err, "");
    EXPECT_NE(dir.read("VARNELLE.LOG").find("to the log only"), std::string::npos);
}

TEST_F(Diagnostics, HeldLinesReachStderrWhenTheHoldEnds) {
    std::string during;
    const std::string err = run_in(dir.path(), [&] {
        diagnostics_hold_stderr(true);
        diagnose("while the console draws");
        std::fflush(stderr);
        during = dir.read(".stderr");
        diagnostics_hold_stderr(false);
    });
    EXPECT_EQ(during, "");
    EXPECT_NE(err.find("while the console draws"), std::string::npos) << err;
    EXPECT_NE(dir.read("VARNELLE.LOG").find("while the console draws"), std::string::npos);
}

TEST_F(Diagnostics, UnwritableLogIsToldOnStderrAndLinesStillArrive) {
    enum class Log { kNone, kDirectory, kSymlink };  // what stands at VARNELLE.LOG first
    struct {
        const char* why;
        mode_t directory_mode;      // of the working directory
        Log log;
        const char* reason;
    } const kCases[] = {
        {"read-only working directory", 0500, Log::kNone, "Permission denied"},
        {"VARNELLE.LOG is no file", 0700, Log::kDirectory, "Is a directory"},
        // a link to a file elsewhere: never written through
        {"VARNELLE.LOG is a symbolic link", 0700, Log::kSymlink, kSymlinkRefused},
    };
    const std::string elsewhere = dir / "elsewhere.txt";
    const std::string target_bytes = "the target's own bytes\n";
    dir.write("elsewhere.txt", target_bytes);
    int n = 0;
    for (const auto& c : kCases) {
        if (c.directory_mode == 0500 && ::geteuid() == 0) continue;  // root writes there anyway
        const std::string cwd = dir / ("cwd" + std::to_string(n++));
        ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
        if (c.log == Log::kDirectory) {
            ASSERT_EQ(::mkdir((cwd + "/VARNELLE.LOG").c_str(), 0700), 0);
        }
        if (c.log == Log::kSymlink) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), (cwd + "/VARNELLE.LOG").c_str()), 0);
        }
        ::chmod(cwd.c_str(), c.directory_mode);
        const std::string err = run_in(cwd, [] {
            diagnose("first");
            diagnose("second");
        });
        ::chmod(cwd.c_str(), 0700);
        const auto lines = lines_of(err);
        ASSERT_EQ(lines.size(), 3u) << c.why << "\n" << err;
        EXPECT_NE(lines[0].find(cwd + "/VARNELLE.LOG: " + c.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find("first"), std::string::npos) << c.why;
        EXPECT_NE(lines[2].find("second"), std::string::npos) << c.why;
        EXPECT_EQ(dir.read("elsewhere.txt"), target_bytes) << c.why;
    }
}

TEST_F(Diagnostics, ControlBytesCannotStartALineOfTheirOwn) {
    run_in(dir.path(), [] { diagnose("NAME\r\n2026-01-01 00:00:00 node 9: forged\x1b[2J"); });
    const auto log = lines_of(dir.read("VARNELLE.LOG"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("NAME??2026-01-01 00:00:00 node 9: forged?[2J"), std::string::npos) << log[0];
}

TEST_F(Diagnostics, VisitLinesGoToTheLogOnly) {
    const std::string err = run_in(dir.path(), [] {
        diagnostics_set_node(2);
        visit_log_start("JOHN SMITH", "DOOR.SYS (/srv/bbs/DOOR.SYS)", "stdio");
        visit_log_end("hang-up", 1, 0);
        visit_log_end("quit", 12, 0);
    });
    EXPECT_EQ(err, "");
    const auto log = lines_of(dir.read("VARNELLE.LOG"));
    ASSERT_EQ(log.size(), 3u);
    const std::string expected[] = {
        "start: caller JOHN SMITH, drop file DOOR.SYS (/srv/bbs/DOOR.SYS), line stdio",
        "end: hang-up, 1 minute, exit status 0",
        "end: quit, 12 minutes, exit status 0",
    };
    for (int i = 0; i < 3; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(log[i], m, kStamp)) << log[i];
        EXPECT_EQ(m[1], "2");
        EXPECT_EQ(m.suffix(), expected[i]);
    }
}

TEST_F(Diagnostics, NodesSharingTheLogNeverInterleaveWithinALine) {
    constexpr int kWriters = 6;
    constexpr int kLinesEach = 300;
    const std::string long_text(900, 'x');
    run_in(dir.path(), [&] {
        std::vector<pid_t> children;
        for (int w = 1; w <= kWriters; ++w) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                diagnostics_set_node(w);
                diagnostics_set_stderr_is_caller(true);
                for (int i = 0; i < kLinesEach; ++i) diagnose(std::to_string(i) + " " + long_text);
                ::_exit(0);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    });
    const auto log = lines_of(dir.read("VARNELLE.LOG"));
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kWriters * kLinesEach));
    std::vector<int> next(kWriters + 1, 0);
    for (const auto& line : log) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, kStamp)) << line.substr(0, 80);
        ASSERT_EQ(m.position(0), 0);
        const int node = std::stoi(m[1]);
        EXPECT_EQ(m.suffix(), std::to_string(next[node]++) + " " + long_text);
    }
    for (int w = 1; w <= kWriters; ++w) EXPECT_EQ(next[w], kLinesEach);
}

// Whether a process waits for a lock on the file `inode` (/proc/locks lists waiters after
// "->").
bool lock_waited_for(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string tail = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos) return true;
    return false;
}

// A node on another machine whose client appends no line atomically against this one: it
// holds the log's lock while its line goes in piece by piece. A line of this node goes in
// only after that line is whole, at the end the file has then.
TEST_F(Diagnostics, ALineWaitsForTheLogsLockAndGoesInAtTheEnd) {
    run_in(dir.path(), [&] {
        const int fd = ::open("VARNELLE.LOG", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
        ASSERT_EQ(::pwrite(fd, "other machine: half", 19, 0), 19);
        struct stat st{};
        ASSERT_EQ(::fstat(fd, &st), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            diagnostics_set_node(2);
            diagnostics_set_stderr_is_caller(true);
            diagnose("this node's line");
            ::_exit(0);
        }
        // until the line waits for the lock, or was written without waiting (10 s at most)
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < 2000 && !lock_waited_for(st.st_ino); ++waited) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            ::poll(nullptr, 0, 5);
        }
        ASSERT_EQ(::pwrite(fd, " and the rest\n", 14, 19), 14);
        ::close(fd);
        if (!ended) ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    });
    const auto log = lines_of(dir.read("VARNELLE.LOG"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "other machine: half and the rest");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log[1], m, kStamp)) << log[1];
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(m.suffix(), "this node's line");
}

}  // namespace
}  // namespace varnelle
