// What the line back ends share: a line over one or two descriptors whose reads never wait,
// whose writes never block for ever, whose carrier is read from the descriptor's state, and
// which speaks telnet where that applies.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/line.h"
#include "platform/telnet.h"

namespace varnelle {

// A send that has moved no byte for this long finds the caller gone (a peer that takes
// nothing at all would otherwise hold the door, and the node, for ever). Seconds.
inline constexpr double kWriteStallSeconds = 60.0;

// What a refusal of a PORTICO_COM<n> value that names no line adds.
inline constexpr const char* kWhatALineIs = "; a line is stdio, fd:N or a terminal device (/dev/ttyS0, a pty)";

bool fd_is_socket(int fd);
bool fd_is_tcp_socket(int fd);  // a stream socket of AF_INET or AF_INET6
// PORTICO_TELNET "0" turns telnet off, "1" on for any descriptor; otherwise it is spoken
// exactly on a TCP socket.
bool telnet_wanted(int fd);

// The raw mode of the visit: no echo, no line editing, no signal keys, no output processing,
// 8 bits, no parity, reads that return as soon as one byte is there. `keep_flow` keeps the
// XON/XOFF and CTS/RTS settings (a serial device's, as its host set them); otherwise XON/XOFF
// is turned off so that Ctrl-S and Ctrl-Q reach the door. The speed is never changed.
termios line_raw_mode(const termios& original, bool keep_flow);

class DescriptorLine : public Line {
public:
    // `in_fd` is read and polled, `out_fd` written; they may be the same descriptor.
    DescriptorLine(int in_fd, int out_fd, bool telnet);
    ~DescriptorLine() override;
    DescriptorLine(const DescriptorLine&) = delete;
    DescriptorLine& operator=(const DescriptorLine&) = delete;

    bool open() override;
    void close() override;
    void read_available(std::string& out) override;
    bool write(std::string_view bytes) override;
    bool carrier() override;
    int poll_fd() const override { return in_fd_; }
    void purge_input() override;

    bool is_open() const { return open_; }
    bool speaks_telnet() const { return telnet_ != nullptr; }
    void set_write_stall_limit(double seconds) { stall_limit_ = seconds; }

protected:
    // Back-end steps of open and close: a terminal's raw mode taken and given back. Each
    // back end's destructor calls close() so that its own release_line runs.
    virtual bool take_line() { return true; }
    virtual void release_line() {}
    // A modem's carrier detect, where the back end has one.
    virtual bool modem_carrier() { return true; }
    // Drops what the driver holds beyond what read_available took (a terminal's queue).
    virtual void drop_input() {}
    int in_fd() const { return in_fd_; }

private:
    void take_bytes(const char* raw, std::size_t size, std::string& out);
    bool write_raw(std::string_view wire);
    void set_nonblocking();
    void restore_flags();

    int in_fd_;
    int out_fd_;
    bool in_socket_;
    bool out_socket_;
    std::unique_ptr<Telnet> telnet_;
    bool telnet_started_ = false;
    bool open_ = false;
    bool lost_ = false;  // the peer has gone; a descriptor that has seen its end stays so
    double stall_limit_ = kWriteStallSeconds;
    int in_flags_ = -1;   // file status flags before the visit made them non-blocking
    int out_flags_ = -1;
};

// The back ends (one file each). The stdio line reads `in_fd` and writes `out_fd` (0 and 1
// for the door; other descriptors for tests).
std::unique_ptr<DescriptorLine> make_stdio_line(int in_fd = 0, int out_fd = 1);
// An inherited descriptor; the door does not own it and never closes it.
std::unique_ptr<DescriptorLine> make_fd_line(int fd);
// The same with telnet decided by the caller.
std::unique_ptr<DescriptorLine> make_fd_line(int fd, bool telnet);
// A terminal device opened here; throws DoorError 68 when it cannot be opened, LineRefused
// (its detail the path and what it is) when it is no terminal device.
std::unique_ptr<DescriptorLine> make_tty_line(const std::string& path);

}  // namespace varnelle
