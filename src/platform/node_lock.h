// The node's lock: a running door holds an fcntl write lock on varnelle.lck in its node
// directory for the whole visit, so that a second door and the tools tell a running visit
// from files that an ended one left behind.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/fd_io.h"

namespace varnelle {

inline constexpr const char* kNodeLockName = "varnelle.lck";

enum class NodeLockStatus {
    kTaken,      // this process holds the lock now
    kFree,       // nobody holds it (a probe's answer; also when there is no lock file)
    kBusy,       // another process holds it (`holder` names it where the system tells)
    kNoLocking,  // the file system takes no locks: nothing can be told (`error` says why)
    kFailed,     // the lock file cannot be opened or made (`error` holds errno)
};

struct NodeLockResult {
    NodeLockStatus status = NodeLockStatus::kFailed;
    UniqueFd fd;      // kept open while the lock is held: closing it lets the lock go
    pid_t holder = 0; // kBusy: the holder's process id on this machine, 0 when not known
    int error = 0;    // errno of the failed call
};

// The door that holds the lock, as it wrote itself into the lock file once it had the lock:
// one line "HOST PID", the host name of its machine and its process id there. Nodes on
// several machines share the node directories over a network file system, where a probe
// tells that the lock is held but not by whom.
struct NodeLockHolder {
    std::string host;  // "" when the file names none
    pid_t pid = 0;
};

// This machine's host name, as a lock holder writes it.
std::string node_lock_host();

// The holder the node's lock file names (read without following a symlink, at most a line).
NodeLockHolder node_lock_holder(const std::string& linux_dir);

// The lock file's Linux path in the node directory `linux_dir`.
std::string node_lock_path(const std::string& linux_dir);

// Takes the node's lock without waiting. The file is made (mode 0644) when missing and never
// followed through a symlink. Once the lock is held the file is written afresh with this
// process's line "HOST PID".
NodeLockResult node_lock_take(const std::string& linux_dir);

// Whether some process holds the node's lock now, without taking it: kBusy, kFree, kNoLocking
// or kFailed. A process's own lock is not seen by itself (fcntl locks belong to the process).
NodeLockResult node_lock_probe(const std::string& linux_dir);

}  // namespace varnelle
