// The descriptor line that the stdio, fd and tty back ends share: non-blocking reads, bounded
// writes, carrier from hang-ups and errors, telnet when it applies.
#include "platform/line_common.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "platform/env.h"

namespace varnelle {
namespace {

constexpr std::size_t kReadChunk = 4096;
// One read_available takes at most this much, so that a flooding peer cannot hold the door
// inside one call. Bytes.
constexpr std::size_t kReadBurst = 64 * 1024;
constexpr int kMaxPollSliceMs = 1000;  // a blocked send looks at hang-up signals this often

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

bool fd_is_socket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool fd_is_tcp_socket(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
    sockaddr_storage addr{};
    socklen_t addr_len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) return false;
    return addr.ss_family == AF_INET || addr.ss_family == AF_INET6;
}

bool telnet_wanted(int fd) {
    const auto setting = env_get("PORTICO_TELNET");
    if (setting && *setting == "0") return false;
    if (setting && *setting == "1") return true;
    return fd_is_tcp_socket(fd);
}

termios line_raw_mode(const termios& original, bool keep_flow) {
    termios t = original;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK);
    if (!keep_flow) t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CREAD;
    // VMIN 1: with O_NONBLOCK an empty queue then reads as EAGAIN, never as an end of file.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

DescriptorLine::DescriptorLine(int in_fd, int out_fd, bool telnet)
    : in_fd_(in_fd), out_fd_(out_fd), in_socket_(fd_is_socket(in_fd)), out_socket_(fd_is_socket(out_fd)) {
    if (telnet) telnet_ = std::make_unique<Telnet>();
}

DescriptorLine::~DescriptorLine() { restore_flags(); }

void DescriptorLine::set_nonblocking() {
    // Sockets get MSG_DONTWAIT per call, so the host's own view of them is left alone. The
    // flags of both descriptors are read before either is changed: they may share one
    // open file description.
    in_flags_ = in_socket_ ? -1 : fcntl(in_fd_, F_GETFL);
    out_flags_ = (out_socket_ || out_fd_ == in_fd_) ? -1 : fcntl(out_fd_, F_GETFL);
    if (in_flags_ >= 0) fcntl(in_fd_, F_SETFL, in_flags_ | O_NONBLOCK);
    if (out_flags_ >= 0) fcntl(out_fd_, F_SETFL, out_flags_ | O_NONBLOCK);
}

void DescriptorLine::restore_flags() {
    if (out_flags_ >= 0) fcntl(out_fd_, F_SETFL, out_flags_);
    if (in_flags_ >= 0) fcntl(in_fd_, F_SETFL, in_flags_);
    in_flags_ = out_flags_ = -1;
}

bool DescriptorLine::open() {
    if (fcntl(in_fd_, F_GETFD) < 0 || fcntl(out_fd_, F_GETFD) < 0) return false;
    if (open_) return true;
    if (!out_socket_) {
        // A write to a pipe or pty whose reader has gone must be an error return, even when
        // start-up has not installed the line's signals (sockets use MSG_NOSIGNAL).
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    }
    set_nonblocking();
    if (!take_line()) {
        restore_flags();
        return false;
    }
    open_ = true;
    if (telnet_ && !telnet_started_) {
        telnet_started_ = true;
        std::string wire;
        telnet_->start(wire);
        write_raw(wire);
    }
    return true;
}

void DescriptorLine::close() {
    if (!open_) return;
    release_line();
    restore_flags();
    open_ = false;
}

bool DescriptorLine::carrier() {
    if (lost_) return false;
    if (hangup_signalled()) {
        lost_ = true;
        return false;
    }
    // Only the hang-up and error states are asked for: data waiting says nothing about
    // carrier, and is left for read_available.
    pollfd fds[2] = {
        {.fd = in_fd_, .events = static_cast<short>(in_socket_ ? POLLRDHUP : 0), .revents = 0},
        {.fd = out_fd_, .events = 0, .revents = 0},
    };
    const nfds_t count = out_fd_ == in_fd_ ? 1 : 2;
    if (poll(fds, count, 0) > 0) {
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
                lost_ = true;
                return false;
            }
        }
    }
    return modem_carrier();
}

void DescriptorLine::take_bytes(const char* raw, std::size_t size, std::string& out) {
    if (!telnet_) {
        out.append(raw, size);
        return;
    }
    std::string answers;
    telnet_->receive(std::string_view(raw, size), out, answers);
    if (!answers.empty()) write_raw(answers);
}

void DescriptorLine::read_available(std::string& out) {
    // Closed, the descriptors may be blocking again: nothing is read until the next open.
    if (!open_ || lost_) return;
    char buf[kReadChunk];
    std::size_t total = 0;
    while (total < kReadBurst && !lost_) {
        const ssize_t n = in_socket_ ? recv(in_fd_, buf, sizeof buf, MSG_DONTWAIT) : ::read(in_fd_, buf, sizeof buf);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            take_bytes(buf, static_cast<std::size_t>(n), out);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (hangup_signalled()) lost_ = true;
            continue;
        }
        if (n < 0 && would_block(errno)) break;
        // End of file, ECONNRESET, EIO from a pty whose other side closed, ...
        lost_ = true;
    }
}

bool DescriptorLine::write_raw(std::string_view wire) {
    std::size_t done = 0;
    double progress_at = now_seconds();
    while (done < wire.size()) {
        if (lost_) return false;
        if (hangup_signalled()) {
            lost_ = true;
            return false;
        }
        const char* p = wire.data() + done;
        const std::size_t left = wire.size() - done;
        const ssize_t n = out_socket_ ? send(out_fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(out_fd_, p, left);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            progress_at = now_seconds();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && would_block(errno)) {
            const double waited = now_seconds() - progress_at;
            if (waited >= stall_limit_) {
                lost_ = true;
                return false;
            }
            const int slice = static_cast<int>(std::ceil((stall_limit_ - waited) * 1000.0));
            pollfd pfd{.fd = out_fd_, .events = POLLOUT, .revents = 0};
            if (poll(&pfd, 1, std::clamp(slice, 1, kMaxPollSliceMs)) > 0 &&
                (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                lost_ = true;
                return false;
            }
            if (!modem_carrier()) return false;
            continue;
        }
        // EPIPE, ECONNRESET, EIO, ...
        lost_ = true;
        return false;
    }
    return true;
}

bool DescriptorLine::write(std::string_view bytes) {
    if (!open_) return !lost_;
    if (!carrier()) return false;
    if (!telnet_) return write_raw(bytes);
    std::string wire;
    telnet_->send(bytes, wire);
    return write_raw(wire);
}

void DescriptorLine::purge_input() {
    // Read through the parser rather than discarded raw, so that negotiation in the
    // purged input is still answered.
    std::string discarded;
    read_available(discarded);
    if (open_ && !lost_) drop_input();
}

}  // namespace varnelle
