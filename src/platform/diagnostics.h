// What the sysop reads afterwards: every error with the file, path or variable it concerns,
// and the visit log's start and end lines, in VARNELLE.LOG, in syslog and on standard error.
#pragma once

#include <string>
#include <string_view>

namespace varnelle {

// One error line, e.g. diagnose("/srv/bbs/node1/DOOR.SYS: No such file or directory").
// Written as "YYYY-MM-DD hh:mm:ss node N: TEXT" (the local clock; "node ?" until the node
// is known):
//   - to VARNELLE.LOG in the working directory, appended under an fcntl lock of the whole
//     file at its size with one positioned write, so that nodes sharing the directory, on
//     one machine or on several over a network file system, never interleave within a line
//     (a symbolic link in its place is never written through: that is told as a failure);
//   - to syslog (ident "varnelle", facility user, priority err);
//   - to standard error, unless standard error is the caller's line (see below).
// It never throws and never fails silently: when VARNELLE.LOG cannot be written, syslog and
// standard error are told why (once for each reason) and still get every line.
void diagnose(std::string_view text);

// The node stamped on every line from now on (set as soon as the drop file names it).
void diagnostics_set_node(int node);

// Whether standard error is the caller's line (a caller on stdio whose standard error is the
// same file as standard input or output): then nothing goes to standard error. The door
// decides this once it knows the line; diagnostics_stderr_is_line(fd) is the test it uses.
void diagnostics_set_stderr_is_caller(bool is_caller);
bool diagnostics_stderr_is_line(int line_fd);

// While the sysop console draws on the terminal that standard error also writes to, lines
// meant for standard error are held (they would tear the picture) and written when the hold
// ends (the console has put the terminal back). Log and syslog are never held.
void diagnostics_hold_stderr(bool hold);

// The visit log: the start line, and the end line with why the visit ended, the minutes it
// took and the program's exit status. Both go to VARNELLE.LOG and to syslog (priority info),
// never to standard error. Written as
//   "... node 1: start: caller JOHN SMITH, drop file DOOR.SYS (/srv/bbs/DOOR.SYS), line stdio"
//   "... node 1: end: hang-up, 12 minutes, exit status 0"
void visit_log_start(std::string_view caller_name, std::string_view drop_file, std::string_view line);
void visit_log_end(std::string_view reason, int minutes, int exit_status);

// The log's file name in the working directory.
inline constexpr std::string_view kVisitLogName = "VARNELLE.LOG";

// The stamp that opens every line: "YYYY-MM-DD hh:mm:ss node N: ".
std::string diagnostics_stamp();

}  // namespace varnelle
