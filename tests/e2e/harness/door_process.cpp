// Runs a program as a host runs a door: console on a pty (or a pipe), caller on a socket
// pair, a loopback TCP connection or the stdio pty; output read into libvterm screens.
#include "harness/door_process.h"

#include "temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace e2e {

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kCallerFd = kCallerDescriptor;
constexpr double kSendTimeout = 10;  // seconds a send may wait for the program to read

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int poll_ms(double seconds) {
    if (seconds <= 0) return 0;
    return std::max(1, static_cast<int>(seconds * 1000 + 0.5));
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void close_fd(int& fd) {
    if (fd != -1) ::close(fd);
    fd = -1;
}

void open_pty(int& master, int& slave, int rows = kRows, int cols = kCols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) == -1) fail("openpty");
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
}

// A loopback TCP connection: our end connected, the program's end accepted.
void tcp_pair(int& ours, int& theirs) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener == -1) fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == -1 ||
        ::listen(listener, 1) == -1 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == -1) {
        ::close(listener);
        fail("loopback listener");
    }
    ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ours == -1 || ::connect(ours, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == -1) {
        ::close(listener);
        fail("connect");
    }
    theirs = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (theirs == -1) fail("accept");
}

// Drops telnet commands from what the program sends, as a telnet client does before its
// terminal sees the bytes. The state survives between reads.
enum TelnetState { kData, kIac, kOption, kSub, kSubIac, kCr };

std::string telnet_filter(std::string_view in, int& state) {
    constexpr unsigned char kIacByte = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254;
    std::string out;
    for (char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        switch (state) {
            case kCr:
                state = kData;
                if (b == 0) break;  // CR NUL is a bare CR
                [[fallthrough]];
            case kData:
                if (b == kIacByte)
                    state = kIac;
                else {
                    out += ch;
                    if (b == '\r') state = kCr;
                }
                break;
            case kIac:
                if (b == kIacByte)
                    out += ch, state = kData;
                else if (b >= kWill && b <= kDont)
                    state = kOption;
                else if (b == kSb)
                    state = kSub;
                else
                    state = kData;
                break;
            case kOption:
                state = kData;
                break;
            case kSub:
                if (b == kIacByte) state = kSubIac;
                break;
            case kSubIac:
                state = b == kSe ? kData : kSub;
                break;
        }
    }
    return out;
}

}  // namespace

DoorProcess::DoorProcess(DoorOptions options) : options_(std::move(options)) {
    const bool stdio_caller = options_.link == CallerLink::kStdioPty;
    const bool console_pty = options_.console_pty && !stdio_caller;
    caller_ = std::make_unique<VtScreen>(options_.caller_rows, kCols, !options_.caller_utf8);
    console_ = std::make_unique<VtScreen>(options_.console_rows, options_.console_cols, false);
    caller_->set_answer_queries(options_.caller_answers_ansi);
    console_->set_answer_queries(console_pty);

    // The program's descriptors, set up before the fork: -1 where none.
    int child_in = -1, child_out = -1, child_err = -1, child_caller = -1;
    int console_slave = -1, caller_slave = -1, pipe_w = -1;
    if (console_pty) {
        open_pty(console_fd_, console_slave, options_.console_rows, options_.console_cols);
        child_in = child_out = child_err = console_slave;
    } else {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == -1) fail("pipe");
        console_fd_ = p[0];
        pipe_w = p[1];
        child_out = child_err = pipe_w;
    }
    switch (options_.link) {
        case CallerLink::kNone:
            break;
        case CallerLink::kSocketPair: {
            int sv[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == -1) fail("socketpair");
            caller_fd_ = sv[0];
            child_caller = sv[1];
            caller_is_socket_ = true;
            break;
        }
        case CallerLink::kTcp:
            tcp_pair(caller_fd_, child_caller);
            caller_is_socket_ = true;
            break;
        case CallerLink::kStdioPty:
            open_pty(caller_fd_, caller_slave);
            child_in = child_out = caller_slave;
            break;
        case CallerLink::kTtyDevice: {
            open_pty(caller_fd_, caller_slave);
            const char* name = ::ttyname(caller_slave);
            if (name == nullptr) fail("ttyname");
            caller_device_ = name;
            break;
        }
        case CallerLink::kInherited:
            child_caller = ::fcntl(options_.inherit_fd, F_DUPFD_CLOEXEC, 10);
            if (child_caller == -1) fail("dup");
            break;
    }

    // Environment: ours, the test's additions, and the line variable of the link.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    const std::string com_var = "PORTICO_COM" + std::to_string(options_.com_port);
    env.erase(com_var);
    if (options_.set_line_variable && child_caller != -1) env[com_var] = "fd:" + std::to_string(kCallerFd);
    if (options_.set_line_variable && !caller_device_.empty()) env[com_var] = caller_device_;
    if (console_pty) {
        env["LANG"] = "C.UTF-8";
        env["LC_ALL"] = "C.UTF-8";
        env["TERM"] = "xterm";
    }
    for (const auto& [k, v] : options_.env) env[k] = v;
    // A preloaded library (libfaketime) comes before the sanitizer runtime of a sanitized
    // build, which then refuses to start unless told that the order is meant.
    if (env.count("LD_PRELOAD") != 0 &&
        env["ASAN_OPTIONS"].find("verify_asan_link_order") == std::string::npos) {
        std::string& asan = env["ASAN_OPTIONS"];
        asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings{options_.program};
    arg_strings.insert(arg_strings.end(), options_.args.begin(), options_.args.end());
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int exec_pipe[2];  // carries errno when the exec fails; closes on success
    if (::pipe2(exec_pipe, O_CLOEXEC) == -1) fail("pipe");

    pid_ = ::fork();
    if (pid_ == -1) fail("fork");
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to the exec.
        auto die = [&](int err) {
            (void)!::write(exec_pipe[1], &err, sizeof err);
            ::_exit(127);
        };
        ::setsid();
        const int tty = stdio_caller ? caller_slave : options_.console_controlling ? console_slave : -1;
        if (tty != -1) ::ioctl(tty, TIOCSCTTY, 0);
        if (options_.cwd.size() && ::chdir(options_.cwd.c_str()) == -1) die(errno);
        // Move the sources out of the way first, so no dup2 overwrites another source.
        auto high = [](int fd) { return fd == -1 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10); };
        const int h_in = high(child_in), h_out = high(child_out), h_err = high(child_err);
        const int h_caller = high(child_caller);
        const int dev_null = child_in == -1 ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
        const int fin = h_in != -1 ? h_in : dev_null;
        if (::dup2(fin, 0) == -1 || ::dup2(h_out, 1) == -1 || ::dup2(h_err, 2) == -1) die(errno);
        if (h_caller != -1 && ::dup2(h_caller, kCallerFd) == -1) die(errno);
        if (options_.stderr_on_caller && stdio_caller && ::dup2(0, 2) == -1) die(errno);
        if (!options_.stderr_path.empty()) {
            const int err_fd = ::open(options_.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err_fd == -1 || ::dup2(err_fd, 2) == -1) die(errno);
        }
        if (options_.uid >= 0) {
            const auto id = static_cast<uid_t>(options_.uid);
            if (::setgroups(0, nullptr) == -1 || ::setgid(id) == -1 || ::setuid(id) == -1) die(errno);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCHLD, SIGXFSZ})
            ::signal(sig, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        die(errno);
    }

    ::close(exec_pipe[1]);
    if (caller_slave != -1) caller_slave_fd_ = ::fcntl(caller_slave, F_DUPFD_CLOEXEC, 0);
    for (int fd : {console_slave, caller_slave, pipe_w, child_caller})
        if (fd != -1) ::close(fd);
    int exec_errno = 0;
    ssize_t n;
    do {
        n = ::read(exec_pipe[0], &exec_errno, sizeof exec_errno);
    } while (n == -1 && errno == EINTR);
    ::close(exec_pipe[0]);
    if (n == sizeof exec_errno) {
        reap(true);
        close_fd(console_fd_);
        close_fd(caller_fd_);
        errno = exec_errno;
        fail("exec " + options_.program);
    }
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#endif
    if (console_fd_ != -1) set_nonblocking(console_fd_);
    if (caller_fd_ != -1) set_nonblocking(caller_fd_);
}

DoorProcess::~DoorProcess() {
    if (pid_ > 0 && !exit_status_) {
        // its own session and process group: whatever it started (a shell) goes with it
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    close_fd(pidfd_);
    close_fd(console_fd_);
    close_fd(caller_fd_);
    close_fd(caller_slave_fd_);
}

bool DoorProcess::reap(bool block) {
    if (exit_status_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r == -1 && errno == EINTR);
    if (r != pid_) return false;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close_fd(pidfd_);
    return true;
}

void DoorProcess::feed_caller(std::string_view bytes) {
    caller_bytes_.append(bytes);
    if (options_.link == CallerLink::kTcp || options_.caller_telnet)
        caller_->feed(telnet_filter(bytes, telnet_state_));
    else
        caller_->feed(bytes);
    if (const std::string answer = caller_->take_output(); !answer.empty() && caller_fd_ != -1)
        write_all(caller_fd_, answer, caller_is_socket_);
}

bool DoorProcess::read_side(int& fd, bool caller_side) {
    if (fd == -1) return false;
    bool got = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got = true;
            if (caller_side) {
                feed_caller(std::string_view(buf, static_cast<std::size_t>(n)));
                if (fd == -1) return got;
            } else {
                console_bytes_.append(buf, static_cast<std::size_t>(n));
                console_->feed(std::string_view(buf, static_cast<std::size_t>(n)));
                if (const std::string answer = console_->take_output(); !answer.empty())
                    write_all(fd, answer, false);
            }
            continue;
        }
        if (n == -1 && errno == EINTR) continue;
        if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got;
        // End of file, or EIO on a pty master once the program's side is closed.
        close_fd(fd);
        return got;
    }
}

void DoorProcess::pump(double timeout_s) {
    pollfd fds[3];
    int count = 0;
    if (console_fd_ != -1) fds[count++] = {console_fd_, POLLIN, 0};
    if (caller_fd_ != -1) fds[count++] = {caller_fd_, POLLIN, 0};
    if (pidfd_ != -1) fds[count++] = {pidfd_, POLLIN, 0};
    if (count == 0) {
        // nothing left to read: only the end of the program can still come
        if (!exit_status_) {
            const double until = now_s() + timeout_s;
            while (!reap(false) && now_s() < until) {
                timespec ts{0, 5'000'000};  // no pidfd on this kernel: look again in 5 ms
                ::nanosleep(&ts, nullptr);
            }
        }
        return;
    }
    int r;
    do {
        r = ::poll(fds, static_cast<nfds_t>(count), poll_ms(timeout_s));
    } while (r == -1 && errno == EINTR);
    read_side(console_fd_, false);
    read_side(caller_fd_, true);
    if (pidfd_ != -1) reap(false);
}

void DoorProcess::write_all(int& fd, std::string_view bytes, bool socket) {
    const double until = now_s() + kSendTimeout;
    while (!bytes.empty() && fd != -1) {
        const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == -1 && errno == EINTR) continue;
        if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (now_s() >= until) throw std::runtime_error("send: the program reads nothing");
            // keep reading meanwhile, the other side and this one (a socket or a pty master
            // carries the program's output too), so neither side blocks the other
            const int other_console = &fd == &console_fd_ ? -1 : console_fd_;
            const int other_caller = &fd == &caller_fd_ ? -1 : caller_fd_;
            pollfd p[3] = {{fd, POLLOUT | POLLIN, 0}, {other_console, POLLIN, 0}, {other_caller, POLLIN, 0}};
            ::poll(p, 3, poll_ms(until - now_s()));
            if (p[0].revents & (POLLIN | POLLHUP)) read_side(fd, &fd == &caller_fd_);
            if (p[1].revents & (POLLIN | POLLHUP)) read_side(console_fd_, false);
            if (p[2].revents & (POLLIN | POLLHUP)) read_side(caller_fd_, true);
            continue;
        }
        return;  // the program has gone; what it missed is lost, as on a dropped line
    }
}

void DoorProcess::send_caller(std::string_view bytes) {
    if (caller_fd_ == -1) throw std::runtime_error("send_caller: no caller line");
    write_all(caller_fd_, bytes, caller_is_socket_);
}

void DoorProcess::send_console(std::string_view bytes) {
    if (console_fd_ == -1 || !options_.console_pty || options_.link == CallerLink::kStdioPty)
        throw std::runtime_error("send_console: no console terminal");
    write_all(console_fd_, bytes, false);
}

bool DoorProcess::caller_terminal_modes(struct termios& modes) const {
    return caller_slave_fd_ != -1 && ::tcgetattr(caller_slave_fd_, &modes) == 0;
}

void DoorProcess::hang_up() {
    if (caller_fd_ == -1) return;
    read_side(caller_fd_, true);  // what was sent before the hang-up is still seen
    if (caller_is_socket_) ::shutdown(caller_fd_, SHUT_RDWR);
    close_fd(caller_fd_);
}

void DoorProcess::hang_up_console() {
    if (console_fd_ == -1) return;
    read_side(console_fd_, false);
    close_fd(console_fd_);
}

void DoorProcess::resize_console(int rows, int cols) {
    if (console_fd_ == -1 || !options_.console_pty) throw std::runtime_error("resize_console: no console terminal");
    pump(0);  // what was drawn at the old size lands on the old screen
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (::ioctl(console_fd_, TIOCSWINSZ, &ws) == -1) fail("TIOCSWINSZ");
    console_->resize(rows, cols);
}

void DoorProcess::signal(int signo) {
    if (!exit_status_) ::kill(pid_, signo);
}

bool DoorProcess::wait_for(const std::function<bool()>& done, double timeout_s) {
    const double until = now_s() + timeout_s;
    for (;;) {
        if (done()) return true;
        const double left = until - now_s();
        if (left <= 0) return false;
        if (exit_status_ && console_fd_ == -1 && caller_fd_ == -1)
            return done();  // nothing more can come
        pump(left);
    }
}

bool DoorProcess::wait_caller_text(std::string_view text, double timeout_s, int row) {
    return wait_for(
        [&] { return (row ? caller_->row(row) : caller_->text()).find(text) != std::string::npos; },
        timeout_s);
}

bool DoorProcess::wait_console_text(std::string_view text, double timeout_s, int row) {
    return wait_for(
        [&] {
            return (row ? console_->row(row) : console_->text()).find(text) != std::string::npos;
        },
        timeout_s);
}

bool DoorProcess::wait_caller(const std::function<bool(const VtScreen&)>& pred, double timeout_s) {
    return wait_for([&] { return pred(*caller_); }, timeout_s);
}

bool DoorProcess::wait_console(const std::function<bool(const VtScreen&)>& pred, double timeout_s) {
    return wait_for([&] { return pred(*console_); }, timeout_s);
}

std::optional<int> DoorProcess::wait_exit(double timeout_s) {
    if (!wait_for([&] { return reap(false); }, timeout_s)) return std::nullopt;
    // the last output may still be in flight: read until both sides are empty (bounded, in
    // case something the program left behind keeps writing)
    const double until = now_s() + 2;
    while (now_s() < until) {
        const bool a = read_side(console_fd_, false);
        const bool b = read_side(caller_fd_, true);
        if (!a && !b) break;
    }
    return exit_status_;
}

bool DoorProcess::running() { return !reap(false); }

std::string make_temp_dir(std::string_view tag) {
    return varnelle::testing::make_test_dir("e2e-" + std::string(tag));
}

void write_file(const std::string& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace e2e
