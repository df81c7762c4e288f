// The spy client: connects to the node's spy socket, keeps a copy of the door's screen model
// drawn by the console's own drawing, and sends the keys the console's key decoder makes of
// this terminal's input. Ctrl-] detaches.
#include "door/spy_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "door/doorstart.h"
#include "door/spy.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/env.h"
#include "platform/node_lock.h"
#include "platform/spy_protocol.h"
#include "platform/text_file.h"

namespace varnelle {
namespace {

constexpr int kDetachKey = 0x1D;             // Ctrl-]
constexpr int kEscWaitMs = 50;               // as the door waits for the rest of a sequence
constexpr std::size_t kKeyBacklog = 4096;    // keys the door has not taken yet, in bytes

volatile sig_atomic_t g_stop_signal = 0;
extern "C" void on_stop_signal(int sig) { g_stop_signal = sig; }

// The signal mask while the client waits: the signals it acts on are blocked everywhere else,
// so that one arriving just before a wait still ends that wait (ppoll unblocks them
// atomically).
sigset_t g_wait_mask;

// Hang-up, termination and quit end the client through its own way out, so the terminal gets
// its modes back; a resize (SIGWINCH, whose handler the console installs) ends a wait too.
void catch_stop_signals() {
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigset_t acted_on;
    sigemptyset(&acted_on);
    sigaddset(&acted_on, SIGWINCH);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&acted_on, sig);
    }
    sigprocmask(SIG_BLOCK, &acted_on, &g_wait_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGWINCH}) sigdelset(&g_wait_mask, sig);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

// poll, with the signals the client acts on let in only while it waits.
int wait_for(std::vector<pollfd>& fds, int timeout_ms) {
    timespec ts{.tv_sec = timeout_ms / 1000, .tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L};
    return ::ppoll(fds.data(), fds.size(), timeout_ms < 0 ? nullptr : &ts, &g_wait_mask);
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

int say(int status, const std::string& text) {
    std::fprintf(status == 0 ? stdout : stderr, "%s\n", text.c_str());
    std::fflush(nullptr);
    return status;
}

std::string node_text(int node) { return "Node " + std::to_string(node); }

// The node this configuration is for, for the words shown before the door has said it.
int node_hint(const std::vector<std::string>& config) {
    if (const int node = drop_file_node(config); node > 0) return node;
    if (const auto env = env_get("PORTICO_NODE"); env && std::atoi(env->c_str()) > 0) return std::atoi(env->c_str());
    return 1;
}

// A connected, non-blocking socket, or -1 with errno set.
int connect_to(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

class SpySession {
public:
    // The door hears from this spy at once, so that a new spy never looks stalled to it.
    SpySession(int fd, int node) : fd_(fd), node_(node) {
        keep_alive(true);
        send_keys();
    }
    ~SpySession() { ::close(fd_); }
    SpySession(const SpySession&) = delete;
    SpySession& operator=(const SpySession&) = delete;

    // Reads until the door's greeting; false when the door closed first (it refused us).
    bool wait_greeting() {
        while (reader_.state() == SpyScreenReader::State::kWaiting) {
            if (g_stop_signal != 0) return false;
            keep_alive(false);
            send_keys();
            std::vector<pollfd> fds{{fd_, static_cast<short>(POLLIN | (keys_out_.empty() ? 0 : POLLOUT)), 0}};
            if (wait_for(fds, ms_to_keep_alive()) <= 0 || !(fds[0].revents & ~POLLOUT)) continue;
            if (!read_door()) return false;
        }
        if (reader_.node() > 0) node_ = reader_.node();
        return reader_.state() == SpyScreenReader::State::kAttached;
    }

    int run() {
        console_.start_on(STDIN_FILENO, STDOUT_FILENO, locale_is_utf8());
        // start_on drew what came with the greeting
        for (;;) {
            if (g_stop_signal != 0) return leave(1, node_text(node_) + ": spy ended by a signal");
            if (console_.headless()) return leave(1, node_text(node_) + ": the spy's terminal went away");
            std::vector<pollfd> fds{{fd_, static_cast<short>(POLLIN | (keys_out_.empty() ? 0 : POLLOUT)), 0}};
            if (console_.poll_fd() >= 0) fds.push_back({console_.poll_fd(), POLLIN, 0});
            // a resize just before the poll still ends it (follow_resize below empties it)
            if (console_.poll_fd() >= 0 && resize_fd() >= 0) fds.push_back({resize_fd(), POLLIN, 0});
            // (an ESC's wait is never cut short: the keep-alive can wait that long)
            const int timeout = console_.key_pending() ? kEscWaitMs : ms_to_keep_alive();
            const int ready = wait_for(fds, timeout);
            // the terminal resized (the poll ended early): drawn anew at its size, as the
            // local console is
            console_.follow_resize();
            if (ready < 0) continue;  // another signal: looked at above

            std::vector<int> keys;
            if (ready == 0 && console_.key_pending()) keys = console_.key_timeout();
            if (fds.size() > 1 && fds[1].revents != 0) {
                for (int key : console_.read_keys()) keys.push_back(key);
            }
            for (int key : keys) {
                if (key == kDetachKey) return leave(0, node_text(node_) + ": spy detached; the visit goes on");
                if (spy_key_code_valid(key)) queue_key(key);
            }
            keep_alive(false);
            send_keys();

            if (fds[0].revents != 0) {
                if (!read_door()) return leave(1, node_text(node_) + ": the door went away");
                console_.flush();
                if (reader_.state() == SpyScreenReader::State::kBroken)
                    return leave(1, node_text(node_) + ": the door's stream is broken");
                if (reader_.state() == SpyScreenReader::State::kEnded)
                    return leave(0, node_text(reader_.node()) + ": visit ended");
            }
        }
    }

private:
    void queue_key(int code) {
        if (door_deaf_ || keys_out_.size() >= kKeyBacklog) return;
        keys_out_ += spy_key_frame(code);
        last_queued_ = monotonic_seconds();
    }
    // The keep-alive, when nothing went out for kSpyKeepAliveSeconds (or `now_anyway`). Keys
    // still waiting to go out need none: the door has not read them yet.
    void keep_alive(bool now_anyway) {
        if (!keys_out_.empty()) return;
        if (now_anyway || monotonic_seconds() - last_queued_ >= kSpyKeepAliveSeconds)
            queue_key(kSpyKeepAliveKey);
    }
    // The poll's timeout until the keep-alive is due; none while keys wait to go out (the
    // poll waits for room to write them).
    int ms_to_keep_alive() const {
        if (!keys_out_.empty() || door_deaf_) return -1;
        const double left = last_queued_ + kSpyKeepAliveSeconds - monotonic_seconds();
        return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
    }
    // Writes what the door takes now. When the door takes nothing more (it closed, perhaps
    // with its last screen and the end still to be read), nothing more is sent: what the
    // door sent says how the attachment ends.
    void send_keys() {
        if (keys_out_.empty()) return;
        const ssize_t n = ::send(fd_, keys_out_.data(), keys_out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) keys_out_.erase(0, static_cast<std::size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            door_deaf_ = true;
            keys_out_.clear();
        }
    }

    // False when the door closed the connection.
    bool read_door() {
        char buf[16384];
        ssize_t n;
        do n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)), console_.model());
        return true;
    }

    int leave(int status, const std::string& text) {
        console_.stop();
        return say(status, text);
    }

    int fd_;
    int node_;
    std::string keys_out_;   // key frames the door has not taken yet
    bool door_deaf_ = false; // the door closed its end
    double last_queued_ = 0;
    SpyScreenReader reader_;
    Console console_;
};

// No door answers on the node's socket here: the node is idle, unless its lock is held, by
// a door on another machine that shares the node directory over a network file system (a
// Unix socket connects only on its own machine) or by one here that runs without a spy.
int no_door_here(const std::string& socket_path, int node) {
    const auto slash = socket_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : socket_path.substr(0, slash + 1);
    const NodeLockResult lock = node_lock_probe(dir);
    if (lock.status == NodeLockStatus::kFree) return say(1, node_text(node) + " is idle");
    if (lock.status == NodeLockStatus::kBusy) {
        const NodeLockHolder holder = node_lock_holder(dir);
        if (!holder.host.empty() && holder.host != node_lock_host())
            return say(kSpyElsewhereStatus,
                       node_text(node) + " is in use on " + holder.host + "; run --spy there");
        const std::string who = holder.pid > 0 ? " (process " + std::to_string(holder.pid) + ")"
                                               : std::string();
        return say(1, node_text(node) + " is in use" + who + ", but its door takes no spy");
    }
    return say(1, "varnelle: cannot tell whether " + node_text(node) + " is in use: " +
                      node_lock_path(dir) + ": " + std::strerror(lock.error));
}

}  // namespace

int spy_client_main(const std::string& config_path) {
    if (config_path.empty()) return say(2, "usage: varnelle --spy CONFIG");
    std::vector<std::string> config;
    try {
        config = read_text_lines(config_path);
    } catch (const DoorError&) {
        return say(2, "varnelle: cannot read the configuration file " + config_path);
    }
    const std::string node_directory = config.size() >= 5 ? trimmed(config[4]) : std::string();
    if (node_directory.empty())
        return say(2, "varnelle: " + config_path + " names no node directory (line 5)");
    const int node = node_hint(config);

    std::string why;
    const std::string path = spy_socket_path(node_directory, why);
    if (path.empty()) return say(2, "varnelle: " + why);
    catch_stop_signals();
    const int fd = connect_to(path);
    if (fd < 0) {
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENAMETOOLONG) return no_door_here(path, node);
        return say(1, "varnelle: cannot attach to " + node_text(node) + ": " + std::strerror(errno));
    }
    SpySession session(fd, node);
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return say(2, "varnelle: --spy needs a terminal on standard input and output");
    if (!session.wait_greeting()) return say(1, node_text(node) + ": the door refused this spy");
    return session.run();
}

}  // namespace varnelle
