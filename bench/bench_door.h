// What the benchmarks that run the real door share: the door program beside them, the door
// started for a board's caller on a socket, the wait for its list prompt and the quit there, a
// process's anonymous memory, and the median.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_writer.h"

namespace bench {

// build/varnelle, beside build/bench/ where the benchmarks are.
inline std::string door_program() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "varnelle").string();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A process's anonymous memory now, in KiB (0 when it is gone).
inline long rss_anon_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
    return 0;
}

struct DoorOnSocket {
    pid_t pid = -1;  // -1 when the socket pair or the fork failed
    int caller_fd = -1;
};

// The door started in the board's node directory for its caller on port 1, the caller's end
// of a socket pair handed back; standard input, output and error on /dev/null, so the console
// is headless. The configuration is named from the node directory: the door takes its command
// line in upper case, and an absolute path would be matched letter case aside through every
// directory above it, whatever their size.
inline DoorOnSocket start_door_on_socket(const std::string& door,
                                         const varnelle::board::BoardPaths& paths) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == -1) {
        ::close(sv[0]);
        ::close(sv[1]);
        return {};
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null == -1 || ::dup2(null, 0) == -1 || ::dup2(null, 1) == -1 || ::dup2(null, 2) == -1 ||
            ::dup2(sv[1], 3) == -1 || ::chdir(paths.node_dir.c_str()) != 0)
            ::_exit(126);
        for (const auto& [name, value] : paths.env) ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("PORTICO_COM1", "fd:3", 1);  // the caller's socket, whatever the board names
        const std::string config = std::filesystem::path(paths.config).filename().string();
        ::execl(door.c_str(), door.c_str(), config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(sv[1]);
    return {.pid = pid, .caller_fd = sv[0]};
}

// Reads the caller's end of the line until the list prompt's last bytes ("Next Conf: ") arrive,
// answering the terminal probe at once: the ANSI question at column 1, the character-set
// question as a CP437 terminal answers it (its three bytes shown as three glyphs). Polls every
// `poll_ms` and runs `each_wait` after every poll (to sample memory, say). An empty answer, or
// why the prompt never came within `timeout_s` seconds.
inline std::string read_to_list_prompt(int fd, double timeout_s, int poll_ms,
                                       const std::function<void()>& each_wait = {}) {
    constexpr std::string_view kPromptEnd = "Next Conf: ";
    const auto t0 = std::chrono::steady_clock::now();
    std::string got;
    std::size_t answered = 0;  // terminal probes (cursor-position requests) answered so far
    char buf[65536];
    for (;;) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() >
            timeout_s)
            return "no list prompt within the time-out";
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        ::poll(&p, 1, poll_ms);
        if (each_wait) each_wait();
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return "the door ended before its list prompt";
        const std::size_t from =
            got.size() > kPromptEnd.size() ? got.size() - kPromptEnd.size() : 0;
        got.append(buf, static_cast<std::size_t>(n));
        for (std::size_t at = got.find("\x1b[6n", answered); at != std::string::npos;
             at = got.find("\x1b[6n", answered)) {
            if (::write(fd, answered == 0 ? "\x1b[1;1R" : "\x1b[1;4R", 6) != 6) return "write";
            answered = at + 4;
        }
        if (got.find(kPromptEnd, from) != std::string::npos) return {};
    }
}

// "Q" at the list prompt, then the line read to its end and closed: false when the key could
// not be sent.
inline bool quit_at_list_prompt(int fd) {
    const bool sent = ::write(fd, "Q", 1) == 1;
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
    return sent;
}

}  // namespace bench
