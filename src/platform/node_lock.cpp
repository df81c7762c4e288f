// The node's lock: fcntl record locks over the whole of varnelle.lck, which fcntl keeps for
// the process (and network file systems such as GlusterFS pass on to the other machines).
#include "platform/node_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
