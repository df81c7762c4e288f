// Terminal lines on a pseudo-terminal: the stdio line and a device path put the terminal in
// raw 8-bit mode for the visit, keep its speed, give its modes back on close, and find a
// hang-up of the other side as carrier loss.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/line_common.h"

namespace varnelle {
namespace {

// A pseudo-terminal: `master` plays the caller, `slave_path` is the door's line.
struct Pty {
    int master = -1;
    int slave = -1;  // kept open by the test (as a BBS keeps its side), except where closed
    std::string slave_path;
    // ADD_FAILURE records the failure and lets the constructor return; the fatal ASSERT macros
    // cannot be used in one. Both descriptors and the path then keep their defaults. O_NOCTTY
    // stops the pair from becoming the test process's controlling terminal.
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            ADD_FAILURE() << "no pty";
            return;
        }
        // ptsname may hand back static storage, so the name is copied at once. The slave can be
        // opened only after grantpt and unlockpt.
        slave_path = ptsname(master);
        slave = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    void hang_up() {
        ::close(master);
        // Keeps the destructor from closing the same number again, which by then may belong to
        // another descriptor.
        master = -1;
    }
};

// True for a hang-up or error too, since poll reports those unasked; false on timeout, which ends
// the read loops below.
bool wait_readable(int fd, int ms = 5000) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, ms) > 0;
}

termios modes_of(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

// Compares field by field, because a termios also holds control characters and perhaps padding,
// which are left out here.
bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void expect_raw(const termios& t) {
    EXPECT_FALSE(t.c_lflag & ECHO);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_FALSE(t.c_lflag & ISIG) << "a caller's Ctrl-C must reach the door, not kill it";
    EXPECT_FALSE(t.c_iflag & ICRNL);
    EXPECT_FALSE(t.c_iflag & ISTRIP);
    EXPECT_FALSE(t.c_oflag & OPOST);
    // CSIZE is a mask of several bits, so the masked value is compared whole instead of being
    // tested for non-zero.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
}

TEST(TerminalLine, StdioTerminalIsRawForTheVisitAndRestoredOnCloseAndDestruction) {
    Pty pty;
    termios host = modes_of(pty.slave);
    cfsetispeed(&host, B2400);
    cfsetospeed(&host, B2400);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &host), 0);
    // Read back because tcsetattr may succeed after applying only part of a request; host must
    // hold the modes really in force.
    host = modes_of(pty.slave);

    auto line = make_stdio_line(pty.slave, pty.slave);
    ASSERT_TRUE(line->open());
    // Modes belong to the terminal, not to a descriptor, so the test's own slave shows what the
    // line set.
    const termios raw = modes_of(pty.slave);
    expect_raw(raw);
    EXPECT_FALSE(raw.c_iflag & IXON) << "Ctrl-S from the caller must not freeze the door";
    EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B2400));

    // Eight bits and no translation either way.
    ASSERT_EQ(::write(pty.master, "\xe9\r\x03", 3), 3);
    // Bytes may arrive in pieces, so they are gathered until all three are there or the wait times
    // out.
    std::string got;
    while (got.size() < 3 && wait_readable(line->poll_fd())) line->read_available(got);
    // 0xE9 would lose its top bit under ISTRIP, CR would become LF under ICRNL, and 0x03 would be
    // swallowed as a signal under ISIG.
    EXPECT_EQ(got, "\xe9\r\x03");
    ASSERT_TRUE(line->write("\xdb\n"));
    char buf[8];
    ASSERT_TRUE(wait_readable(pty.master));
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::read(pty.master, buf, sizeof buf))), "\xdb\n");

    line->close();
    EXPECT_TRUE(same_modes(modes_of(pty.slave), host));
    // Opened a second time so that destruction, without a close() before it, has modes to restore.
    ASSERT_TRUE(line->open());
    expect_raw(modes_of(pty.slave));
    line.reset();
    EXPECT_TRUE(same_modes(modes_of(pty.slave), host)) << "destruction gives the modes back too";
}

TEST(TerminalLine, DevicePathIsRawKeepsTheHostSpeedAndRestores) {
    Pty pty;
    termios host = modes_of(pty.slave);
    cfsetispeed(&host, B9600);
    cfsetospeed(&host, B9600);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &host), 0);
    host = modes_of(pty.slave);

    setenv("PORTICO_COM2", pty.slave_path.c_str(), 1);
    auto line = line_for_port(2);
    // The variable is gone before open(), so the path has to be taken while line_for_port runs.
    unsetenv("PORTICO_COM2");
    ASSERT_TRUE(line->open());
    const termios raw = modes_of(pty.slave);
    expect_raw(raw);
    EXPECT_EQ(cfgetispeed(&raw), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B9600));
    EXPECT_TRUE(line->carrier()) << "a pty has no modem lines: carrier is the other side being there";

    ASSERT_EQ(::write(pty.master, "ok", 2), 2);
    std::string got;
    while (got.size() < 2 && wait_readable(line->poll_fd())) line->read_available(got);
    EXPECT_EQ(got, "ok");

    line->close();
    EXPECT_TRUE(same_modes(modes_of(pty.slave), host));
}

TEST(TerminalLine, HangUpOfTheOtherSideIsCarrierLoss) {
    for (const bool device : {false, true}) {
        SCOPED_TRACE(device ? "device path" : "stdio");
        Pty pty;
        // Declared after pty and so destroyed first, while the test's slave descriptor is still
        // open.
        std::unique_ptr<DescriptorLine> line =
            device ? make_tty_line(pty.slave_path) : make_stdio_line(pty.slave, pty.slave);
        ASSERT_TRUE(line->open());
        EXPECT_TRUE(line->carrier());
        // The master has no other descriptor, so this one close hangs up the slave side.
        pty.hang_up();
        EXPECT_FALSE(line->carrier());
        std::string got;
        line->read_available(got);  // EIO on the pty: no wait, nothing read
        EXPECT_EQ(got, "");
        EXPECT_FALSE(line->write("gone"));
    }
}

}  // namespace
}  // namespace varnelle
