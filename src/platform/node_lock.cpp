// The node's lock: fcntl record locks over the whole of varnelle.lck, which fcntl keeps for
// the process (and network file systems such as GlusterFS pass on to the other machines).
#include "platform/node_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace varnelle {
namespace {

struct flock whole_file(short type) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

bool no_locking(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

int fcntl_retrying(int fd, int cmd, struct flock* lock) {
    int r;
    do r = ::fcntl(fd, cmd, lock);
    while (r == -1 && errno == EINTR);
    return r;
}

}  // namespace

std::string node_lock_host() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string host(name);
    // one word of printable characters
    for (char& c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) c = '?';
    return host;
}

NodeLockHolder node_lock_holder(const std::string& linux_dir) {
    NodeLockHolder holder;
    UniqueFd fd(open_retrying(node_lock_path(linux_dir), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return holder;
    char buffer[320];
    const ssize_t n = pread_full(fd.get(), buffer, sizeof buffer - 1, 0);
    if (n <= 0) return holder;
    std::string line(buffer, static_cast<std::size_t>(n));
    line = line.substr(0, line.find('\n'));
    const auto blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) return holder;
    holder.host = line.substr(0, blank);
    const std::string pid = line.substr(blank + 1);
    if (!pid.empty() && pid.size() < 10 && pid.find_first_not_of("0123456789") == std::string::npos)
        holder.pid = static_cast<pid_t>(std::stol(pid));
    return holder;
}

std::string node_lock_path(const std::string& linux_dir) {
    if (linux_dir.empty()) return kNodeLockName;
    return linux_dir.back() == '/' ? linux_dir + kNodeLockName : linux_dir + "/" + kNodeLockName;
}

NodeLockResult node_lock_take(const std::string& linux_dir) {
    NodeLockResult r;
    r.fd = UniqueFd(open_retrying(node_lock_path(linux_dir), O_RDWR | O_CREAT | O_NOFOLLOW, 0644));
    if (!r.fd) {
        r.error = errno;
        return r;
    }
    struct flock lock = whole_file(F_WRLCK);
    if (fcntl_retrying(r.fd.get(), F_SETLK, &lock) == 0) {
        r.status = NodeLockStatus::kTaken;
        // who holds it, for a spy on another machine (the lock itself does not say)
        const std::string line = node_lock_host() + " " + std::to_string(::getpid()) + "\n";
        if (::ftruncate(r.fd.get(), 0) == 0) pwrite_full(r.fd.get(), line.data(), line.size(), 0);
        return r;
    }
    r.error = errno;
    if (r.error == EACCES || r.error == EAGAIN) {
        r.status = NodeLockStatus::kBusy;
        struct flock probe = whole_file(F_WRLCK);
        if (fcntl_retrying(r.fd.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) r.holder = probe.l_pid;
    } else if (no_locking(r.error)) {
        r.status = NodeLockStatus::kNoLocking;
    }
    r.fd.reset();
    return r;
}

NodeLockResult node_lock_probe(const std::string& linux_dir) {
    NodeLockResult r;
    UniqueFd fd(open_retrying(node_lock_path(linux_dir), O_RDONLY | O_NOFOLLOW));
    if (!fd) {
        r.error = errno;
        // No lock file: no door has ever held this node, so none holds it now.
        r.status = r.error == ENOENT ? NodeLockStatus::kFree : NodeLockStatus::kFailed;
        return r;
    }
    struct flock probe = whole_file(F_WRLCK);
    if (fcntl_retrying(fd.get(), F_GETLK, &probe) == -1) {
        r.error = errno;
        r.status = no_locking(r.error) ? NodeLockStatus::kNoLocking : NodeLockStatus::kFailed;
        return r;
    }
    if (probe.l_type == F_UNLCK) {
        r.status = NodeLockStatus::kFree;
    } else {
        r.status = NodeLockStatus::kBusy;
        r.holder = probe.l_pid;
    }
    return r;
}

}  // namespace varnelle
