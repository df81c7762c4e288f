// The spy client (varnelle --spy CONFIG): attaches this terminal to the node's running
// visit and shows the sysop's screen there, with the sysop's keys.
#pragma once

#include <string>

namespace varnelle {

// Finds the node directory from configuration line 5 (drives mapped as the door maps them)
// and attaches to the spy socket there. Returns the exit status: 0 when the visit ended or
// the sysop detached (Ctrl-]), 1 when the node is idle, the door refused the spy or the
// attachment failed, 3 when a door on another machine holds the node (its lock file names
// the machine: "Node n is in use on HOST; run --spy there"), 2 for a mistake before
// attaching (no configuration, one that names no node directory, a node directory that
// cannot be reached, with the variable to set for an unmapped drive, or a standard input
// that is no terminal). While the sysop types nothing it
// sends the door a keep-alive every kSpyKeepAliveSeconds.
inline constexpr int kSpyElsewhereStatus = 3;
int spy_client_main(const std::string& config_path);

}  // namespace varnelle
