// The node spy in the door: the socket in the node directory while the visit runs, what the
// spies see (the sysop's screen, whatever the local display switch says) and their keys.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "platform/screen_model.h"

namespace varnelle {

// The Linux path of varnelle.spy in `node_directory` (configuration line 5, a DOS or Linux
// path). "" when the directory cannot be reached, with `why` saying what to mend: the
// variable to set for an unmapped drive ("the node directory H:\NODE2: drive H is not mapped
// (set PORTICO_DRIVE_H)"), or the directory that is not found, with its Linux path.
std::string spy_socket_path(const std::string& node_directory, std::string& why);

// Starts listening on varnelle.spy in `node_directory` (a DOS or Linux path). When it cannot,
// the visit runs without a spy and the diagnostics say why.
void spy_start(const std::string& node_directory);
bool spy_listening();

// GETLINE's one poll: the spy descriptors join it, and after it the spies are served.
void spy_add_poll_fds(std::vector<pollfd>& fds);
void spy_serve(const std::vector<pollfd>& fds);
// The spies' keys since the last call, as console keys; F5 is left out (a shell needs the
// console's own terminal).
std::vector<int> spy_take_keys();
// Brings the spies up to the screen as it is now.
void spy_publish();

// What a spy sees: the local console's screen while the local display is on; with it off,
// the caller's screen with the sysop's rows 24 and 25 as the console would show them.
const ScreenModel& spy_picture();
// The sysop's rows 24 and 25 while the local display is off: the status and help lines are
// drawn here instead, for the spies.
ScreenModel& spy_sysop_rows();

// The visit's end: every spy gets the last screen and the end, then the socket goes.
void spy_end_visit();

}  // namespace varnelle
