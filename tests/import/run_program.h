// Scratch directories under $TMPDIR (kept, with their path printed, when the test failed)
// and programs run with bounded waits, for the importer's tests and its end-to-end tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace varnelle::import_test {

class ScratchDir : public varnelle::testing::TempDir {
public:
    explicit ScratchDir(const std::string& tag) : TempDir("import-" + tag) {}
};

inline std::string binary_dir() {
    if (const char* d = std::getenv("VARNELLE_BINARY_DIR"); d != nullptr && *d != '\0') return d;
    return VARNELLE_BINARY_DIR;
}

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

struct RunLimits {
    std::optional<long> file_size_bytes{};  // RLIMIT_FSIZE for the run
    bool ignore_sigxfsz = false;            // past the limit writes fail (EFBIG) instead of killing
    std::optional<double> kill_after_s{};   // SIGKILL once this long has passed (a chosen moment)
};

// Runs `program` with `args`, waiting at most `timeout_s` (then it is killed and the test
// fails).
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const RunLimits& limits = {}, double timeout_s = 120) {
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    // (everything the child needs made before the fork: in a process with threads the child
    // may only make async-signal-safe calls, and a malloc there can wait for ever on a lock
    // another thread held at the fork)
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        if (limits.file_size_bytes) {
            rlimit r{static_cast<rlim_t>(*limits.file_size_bytes), static_cast<rlim_t>(*limits.file_size_bytes)};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        ::signal(SIGXFSZ, limits.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    RunResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    std::optional<std::chrono::steady_clock::time_point> kill_at;
    if (limits.kill_after_s)
        kill_at = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(*limits.kill_after_s));
    while (open_fds > 0) {
        if (kill_at && std::chrono::steady_clock::now() >= *kill_at) {
            ::kill(pid, SIGKILL);
            kill_at.reset();
        }
        auto until = kill_at && *kill_at < deadline
                         ? std::chrono::time_point_cast<decltype(deadline)::duration>(*kill_at)
                         : deadline;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (kill_at && left <= 0) continue;
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << program << " did not end within " << timeout_s << " s";
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}


inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace varnelle::import_test
