// The spy client (varnelle --spy CONFIG): attaches this terminal to the node's running
// visit and shows the sysop's screen there, with the sysop's keys.
#pragma once

#include <string>

namespace varnelle {

// Finds the node directory from configuration line 5 (drives mapped as the door maps them)
// and attaches to the spy socket there. Returns the exit status: 0 when the visit ended or
// the sysop detached (Ctrl-]), 1 when the node is idle or the attachment failed, 2 for a
// configuration that names no node directory or a standard input that is no terminal.
int spy_client_main(const std::string& config_path);

}  // namespace varnelle
