// The door's end of the node spy: the socket file made and removed, peers checked with
// SO_PEERCRED, each spy's bounded backlog of frames, and keys read without ever waiting.
#include "platform/spy_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/clock.h"

namespace varnelle {
namespace {

constexpr std::size_t kKeysHeld = 64;    // keys read ahead of the door taking them
constexpr int kReadsPerServe = 4;        // a spy that floods keys cannot hold the door here
constexpr std::size_t kReadBytes = 512;

std::string errno_text(int err) { return std::strerror(err); }

bool fill_address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// True when a process listens on the socket at `addr`.
bool someone_listens(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc;
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR);
    // a listener whose queue is full answers EAGAIN: it is alive all the same
    const bool alive = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return alive;
}

}  // namespace

SpyServer::~SpyServer() { close(); }

std::string SpyServer::listen(const std::string& path, int node) {
    close();
    node_ = node;
    sockaddr_un addr{};
    if (!fill_address(path, addr))
        return "spy socket " + path + ": the path is too long for a Unix socket; the visit runs without a spy";

    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return "spy socket " + path + ": a file that is no socket is in the way; the visit runs without a spy";
        if (someone_listens(addr))
            return "spy socket " + path + ": another door of this node directory listens on it; the visit runs "
                   "without a spy";
        // left by a door that ended without removing it (a crash, a kill)
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return "spy socket " + path + ": cannot replace it: " + errno_text(errno) +
                   "; the visit runs without a spy";
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return "spy socket: " + errno_text(errno) + "; the visit runs without a spy";
    // the file is made with mode 0600 from the start: no moment in which others may connect
    const mode_t old_mask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) {
        ::close(fd);
        return "spy socket " + path + ": " + errno_text(bind_errno) + "; the visit runs without a spy";
    }
    if (::listen(fd, 4) != 0 || ::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return "spy socket " + path + ": " + errno_text(err) + "; the visit runs without a spy";
    }
    listen_fd_ = fd;
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return {};
}

void SpyServer::close() {
    for (Spy& spy : spies_) ::close(spy.fd);
    spies_.clear();
    note_held(clock_(), true);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        // only the file this door made: another door may have taken the name since
        struct stat st{};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
    }
}

void SpyServer::add_poll_fds(std::vector<pollfd>& fds) const {
    if (listen_fd_ < 0) return;
    fds.push_back({.fd = listen_fd_, .events = POLLIN, .revents = 0});
    for (const Spy& spy : spies_) {
        short events = 0;
        if (keys_.size() < kKeysHeld) events |= POLLIN;
        if (!spy.chunks.empty() || spy.needs_picture) events |= POLLOUT;
        // with no events asked, a hang-up or an error is still reported
        fds.push_back({.fd = spy.fd, .events = events, .revents = 0});
    }
}

void SpyServer::serve(const std::vector<pollfd>& fds) {
    if (listen_fd_ < 0) return;
    const double now = clock_();
    const auto revents_of = [&](int fd) -> short {
        for (const pollfd& p : fds)
            if (p.fd == fd) return p.revents;
        return 0;
    };
    // While the keys already read wait for the door, no spy was read: nobody's silence counts.
    const bool reading = keys_.size() < kKeysHeld;
    for (std::size_t i = spies_.size(); i-- > 0;) {
        Spy& spy = spies_[i];
        if (!reading) spy.heard = std::max(spy.heard, now);
        const short re = revents_of(spy.fd);
        bool alive = !(re & (POLLERR | POLLNVAL));
        if (alive && (re & (POLLIN | POLLHUP))) alive = read_keys(spy, now);
        if (alive && (re & POLLOUT)) alive = write_out(spy);
        if (!alive) drop(i);
    }
    drop_stalled(now);
    if (revents_of(listen_fd_) & POLLIN) accept_spies(now);
    note_held(now, false);
}

bool SpyServer::stalled(const Spy& spy, double now) const {
    return spy.keys.frames() == 0 || now - spy.heard >= kQuietSeconds ||
           (spy.part_since >= 0 && now - spy.part_since >= kPartSeconds);
}

void SpyServer::drop_stalled(double now) {
    for (std::size_t i = spies_.size(); i-- > 0;) {
        const Spy& spy = spies_[i];
        if (now - spy.heard < kSpyStallSeconds) continue;
        const std::string seconds = std::to_string(static_cast<int>(kSpyStallSeconds));
        note(now, false,
             "spy dropped: no whole frame came from it for " + seconds + " s" +
                 (spy.keys.in_frame() ? " (it stopped in the middle of one)" : ""));
        drop(i);
    }
}

void SpyServer::note(double now, bool refused, std::string text) {
    ++(refused ? held_refused_ : held_dropped_);
    held_last_ = std::move(text);
    note_held(now, !noted_once_);
}

void SpyServer::note_held(double now, bool whatever_the_time) {
    const int held = held_refused_ + held_dropped_;
    if (held == 0 || (!whatever_the_time && now - noted_ < kNoteSeconds)) return;
    if (held == 1)
        notes_.push_back(std::move(held_last_));
    else
        notes_.push_back("spies refused or dropped since the last note: " + std::to_string(held_refused_) +
                         " refused, " + std::to_string(held_dropped_) + " dropped; the last: " + held_last_);
    held_refused_ = held_dropped_ = 0;
    held_last_.clear();
    noted_ = now;
    noted_once_ = true;
}

void SpyServer::accept_spies(double now) {
    for (int round = 0; round < 8; ++round) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: nobody else waits
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            note(now, true, "spy refused: its credentials cannot be read: " + errno_text(errno));
            ::close(fd);
            continue;
        }
        if (cred.uid != 0 && cred.uid != ::geteuid()) {
            note(now, true,
                 "spy refused: process " + std::to_string(cred.pid) + " of user " + std::to_string(cred.uid) +
                     " is neither the door's user nor root");
            ::close(fd);
            continue;
        }
        if (spies_.size() >= kMaxSpies) {
            // the door's own user or root: it takes the place of the stalled spy that came first
            std::size_t oldest = spies_.size();
            for (std::size_t i = 0; i < spies_.size(); ++i)
                if (stalled(spies_[i], now) &&
                    (oldest == spies_.size() || spies_[i].came < spies_[oldest].came))
                    oldest = i;
            if (oldest == spies_.size()) {
                note(now, true, "spy refused: " + std::to_string(kMaxSpies) + " spies are attached already");
                ::close(fd);
                continue;
            }
            note(now, false, "spy dropped: a new spy took the place of this stalled one");
            drop(oldest);
        }
        Spy& spy = spies_.emplace_back();
        spy.fd = fd;
        spy.came = spy.heard = now;
        queue(spy, spy_hello_frame(node_));
        queue(spy, spy_picture_frame(published_));
        // what it sent at once counts before another new spy looks for a stalled one
        if (!write_out(spy) || !read_keys(spy, now)) drop(spies_.size() - 1);
    }
}

void SpyServer::queue(Spy& spy, std::string chunk) {
    if (spy.needs_picture || chunk.empty()) return;
    if (spy.queued + chunk.size() > kBacklogBytes) {
        // The spy is too far behind: what it missed is replaced by one whole picture, sent once
        // the frame it is in the middle of has gone out.
        const bool partly_sent = spy.front_sent > 0;
        std::string front = partly_sent ? std::move(spy.chunks.front()) : std::string();
        spy.chunks.clear();
        spy.queued = 0;
        if (partly_sent) {
            spy.queued = front.size() - spy.front_sent;
            spy.chunks.push_back(std::move(front));
        } else {
            spy.front_sent = 0;
        }
        spy.needs_picture = true;
        return;
    }
    spy.queued += chunk.size();
    spy.chunks.push_back(std::move(chunk));
}

bool SpyServer::write_out(Spy& spy) {
    for (;;) {
        if (spy.chunks.empty()) {
            if (!spy.needs_picture) return true;
            spy.needs_picture = false;
            queue(spy, spy_picture_frame(published_));
        }
        const std::string& front = spy.chunks.front();
        const ssize_t n = ::send(spy.fd, front.data() + spy.front_sent, front.size() - spy.front_sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        spy.front_sent += static_cast<std::size_t>(n);
        spy.queued -= static_cast<std::size_t>(n);
        if (spy.front_sent == front.size()) {
            spy.chunks.pop_front();
            spy.front_sent = 0;
        }
    }
}

bool SpyServer::read_keys(Spy& spy, double now) {
    for (int round = 0; round < kReadsPerServe && keys_.size() < kKeysHeld; ++round) {
        char buf[kReadBytes];
        const ssize_t n = ::recv(spy.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return false;  // the spy detached or went away
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        const std::size_t keys_before = keys_.size();
        const std::size_t frames_before = spy.keys.frames();
        const bool good = spy.keys.feed(std::string_view(buf, static_cast<std::size_t>(n)), keys_);
        // the keep-alive is no key
        keys_.erase(std::remove(keys_.begin() + static_cast<std::ptrdiff_t>(keys_before), keys_.end(),
                                kSpyKeepAliveKey),
                    keys_.end());
        if (!good) {
            note(now, false, "spy dropped: it sent what no spy sends");
            return false;
        }
        if (spy.keys.frames() != frames_before) {
            spy.heard = now;
            spy.part_since = -1;
        }
        if (!spy.keys.in_frame()) spy.part_since = -1;
        else if (spy.part_since < 0) spy.part_since = now;
    }
    return true;
}

void SpyServer::drop(std::size_t index) {
    ::close(spies_[index].fd);
    spies_.erase(spies_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::vector<int> SpyServer::take_keys() { return std::exchange(keys_, {}); }

std::vector<std::string> SpyServer::take_notes() { return std::exchange(notes_, {}); }

void SpyServer::publish(const ScreenModel& picture) {
    if (listen_fd_ < 0) return;
    if (spies_.empty()) {
        published_ = picture;
        return;
    }
    std::string changes = spy_change_frames(published_, picture);
    if (changes.empty()) return;
    published_ = picture;
    for (std::size_t i = spies_.size(); i-- > 0;) {
        queue(spies_[i], changes);
        if (!write_out(spies_[i])) drop(i);
    }
}

void SpyServer::end_visit(const ScreenModel& picture, double seconds) {
    if (listen_fd_ < 0) return;
    publish(picture);
    for (Spy& spy : spies_) {
        if (spy.needs_picture) {
            // the last picture and the end go out whatever the backlog
            spy.needs_picture = false;
            if (spy.front_sent == 0) spy.chunks.clear();
            else spy.chunks.resize(1);
            spy.chunks.push_back(spy_picture_frame(published_));
        }
        spy.chunks.push_back(spy_end_frame(node_));
        spy.queued = 0;
        for (const std::string& chunk : spy.chunks) spy.queued += chunk.size();
        spy.queued -= spy.front_sent;
    }
    const double deadline = monotonic_seconds() + seconds;
    for (;;) {
        std::vector<pollfd> fds;
        for (std::size_t i = spies_.size(); i-- > 0;) {
            if (!write_out(spies_[i])) drop(i);
        }
        for (const Spy& spy : spies_)
            if (!spy.chunks.empty()) fds.push_back({.fd = spy.fd, .events = POLLOUT, .revents = 0});
        const double left = deadline - monotonic_seconds();
        if (fds.empty() || left <= 0) break;
        if (::poll(fds.data(), fds.size(), static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) break;
    }
    close();
}

}  // namespace varnelle
