// The caller's line on Linux: stdio, an inherited descriptor (fd:N) or a tty device,
// chosen by PORTICO_COM<n>. Telnet is spoken on TCP sockets (or as PORTICO_TELNET says): the
// door offers WILL ECHO and WILL SGA when the line first opens, agrees to BINARY when asked,
// and refuses every other option (platform/telnet.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace varnelle {

class Line {
public:
    virtual ~Line() = default;
    // Takes the line for the visit (raw mode for a terminal, non-blocking descriptors); false
    // only when the line cannot be had at all (a descriptor no longer open). Whether a caller
    // is on it is carrier()'s to say. Called again by the line watch after close(): the
    // descriptor is kept across close and open, so the caller's connection survives.
    virtual bool open() = 0;
    // Releases the line without hanging up (restores a terminal's modes).
    virtual void close() = 0;
    // Appends every byte waiting (telnet commands removed) without blocking. A peer that
    // closed (end of file, EPIPE, ECONNRESET, POLLHUP, EIO) marks carrier lost.
    virtual void read_available(std::string& out) = 0;
    // Sends the bytes in order (a 255 doubled under telnet); stops and returns false as soon
    // as carrier is found gone. A peer that takes no byte for a minute counts as gone, so a
    // send never blocks for ever.
    virtual bool write(std::string_view bytes) = 0;
    // Carrier: false once the peer has gone (or DCD dropped on a serial device).
    virtual bool carrier() = 0;
    // The descriptor to poll for input, or -1.
    virtual int poll_fd() const = 0;
    // Drops input already received.
    virtual void purge_input() = 0;
};

// A PORTICO_COM<n> that names no line: a value of no known form, "fd:" with no descriptor
// number or a descriptor that is not open, a path to a regular file, a directory, a FIFO, a
// block device or a character device that is no terminal (/dev/null). Start-up refuses it as
// it refuses other settings: `detail` names the variable and its value, e.g.
// "PORTICO_COM1=/dev/null: a device that is no terminal; a line is stdio, fd:N or a terminal
// device (/dev/ttyS0, a pty)".
struct LineRefused {
    std::string detail;
};

// The line for port `com_port` from PORTICO_COM<n> ("stdio" when unset, "fd:N", a device
// path). Throws LineRefused for a value that names no line, DoorError 68 "Device unavailable"
// for a device that cannot be opened (missing, or not permitted).
std::unique_ptr<Line> line_for_port(int com_port);

// True when the line for `com_port` is stdio (the console is then headless).
bool line_is_stdio(int com_port);
// True when standard error is the caller's line for `com_port`: the same file as standard
// input or output for stdio, as descriptor N for fd:N, as the device for a device path.
// Diagnostics then stay off standard error.
bool line_stderr_is_caller(int com_port);

// Whether descriptor `fd` is open (a drop file's handle is checked before the visit starts).
bool line_handle_open(int fd);
// The line on descriptor `fd` that the host handed down and named in its drop file (it takes
// precedence over PORTICO_COM<n>): telnet when the host says the caller came by telnet and
// the descriptor is a socket, unless PORTICO_TELNET is set, which decides as it always does.
std::unique_ptr<Line> line_for_handle(int fd, bool telnet_by_host);

// SIGHUP and SIGTERM mean carrier loss; SIGPIPE is ignored. Installed once at start-up; the
// handlers do not restart system calls, so a poll waiting for the caller returns at once.
void install_line_signals();
bool hangup_signalled();

}  // namespace varnelle
