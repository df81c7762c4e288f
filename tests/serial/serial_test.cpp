// The serial layer over a line: opening in both modes, what receive and characters waiting
// give, purge, sends and the carrier event when the caller hangs up, and the reopening of
// the line watch.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/door_error.h"
#include "platform/line_common.h"
#include "serial/serial.h"

namespace varnelle {
namespace {

constexpr int kFossilPresent = 0x1954;

struct CarrierEnd {};  // what the handler throws, as the door exit's end would
int g_events = 0;
void on_carrier_lost() {
    ++g_events;
    throw CarrierEnd{};
}

bool wait_readable(int fd, int ms = 5000) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, ms) > 0;
}

// A caller on a socket pair, put in place of PORTICO_COM<n> and opened; the port is closed
// again at the end of each test.
class SerialTest : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        door_ = fds[0];
        peer_ = fds[1];
        g_events = 0;
        serial_set_carrier_handler(on_carrier_lost);
        serial_enable_carrier_event(false);
        serial_use_line_for_test(make_fd_line(door_));
    }
    void TearDown() override {
        serial_close();
        serial_use_line_for_test(nullptr);
        ::close(door_);
        if (peer_ >= 0) ::close(peer_);
    }
    int open_fossil() {
        int status = 0;
        serial_open(1, status, 0, 0, 0, 3, true);
        return status;
    }
    void caller_types(const std::string& keys) {
        ASSERT_EQ(::write(peer_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    std::string caller_sees() {
        std::string got;
        while (wait_readable(peer_, 0)) {
            char buf[512];
            const ssize_t n = ::read(peer_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    void hang_up() {
        ::close(peer_);
        peer_ = -1;
    }

    int door_ = -1;
    int peer_ = -1;
};

TEST_F(SerialTest, OpenAnswersLikeTheDriverItStandsFor) {
    EXPECT_EQ(open_fossil(), kFossilPresent);
    serial_close();
    int irq = 4;
    serial_open(1, irq, 0, 0, 0, 3, false);
    EXPECT_EQ(irq, 4) << "the built-in driver takes the interrupt line and answers nothing";
    EXPECT_EQ(serial_carrier_lost(), 0);
}

// A device that cannot be opened is a driver that does not answer under FOSSIL and error 68
// with the built-in driver; a value that names no line at all is refused in both modes.
TEST(SerialOpen, LineThatCannotBeOpenedIsNoDriverUnderFossilAndAnErrorOtherwise) {
    serial_use_line_for_test(nullptr);
    setenv("PORTICO_COM9", "/nonexistent/ttyS9", 1);
    int status = kFossilPresent;
    serial_open(9, status, 0, 0, 0, 3, true);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(serial_carrier_lost(), 0) << "no port is open";
    try {
        int irq = 0;
        serial_open(9, irq, 0, 0, 0, 3, false);
        ADD_FAILURE() << "opened";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.code, 68);
    }
    setenv("PORTICO_COM9", "fd:987654", 1);
    for (const bool fossil : {true, false}) {
        int answer = 0;
        EXPECT_THROW(serial_open(9, answer, 0, 0, 0, 3, fossil), LineRefused) << (fossil ? "FOSSIL" : "built-in");
        EXPECT_EQ(serial_carrier_lost(), 0) << "no port is open";
    }
    unsetenv("PORTICO_COM9");
}

TEST(SerialOpen, LineThatCannotBeHadHasNoCallerOnIt) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto line = make_fd_line(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    serial_set_carrier_handler(on_carrier_lost);
    serial_enable_carrier_event(true);
    g_events = 0;
    serial_use_line_for_test(std::move(line));
    int status = kFossilPresent;
    serial_open(1, status, 0, 0, 0, 3, true);
    EXPECT_EQ(status, 0);
    EXPECT_NE(serial_carrier_lost(), 0);
    EXPECT_NO_THROW(serial_send("Fossil driver not initialized!"));
    EXPECT_EQ(g_events, 0);
    serial_close();
    serial_enable_carrier_event(false);
    serial_use_line_for_test(nullptr);
}

TEST_F(SerialTest, NothingHappensWhileNoPortIsOpen) {
    caller_types("k");
    serial_send("not for anyone");
    EXPECT_EQ(serial_chars_waiting(), 0);
    EXPECT_EQ(serial_receive(), 0);
    EXPECT_EQ(serial_carrier_lost(), 0);
    EXPECT_EQ(serial_poll_fd(), -1);
    EXPECT_EQ(caller_sees(), "");
}

TEST_F(SerialTest, ReceiveGivesOneByteAtATimeAndNeverWaits) {
    alarm(20);  // a receive that waited would hang here
    open_fossil();
    EXPECT_EQ(serial_receive(), 0);
    EXPECT_EQ(serial_chars_waiting(), 0);
    caller_types("a\xe9");
    ASSERT_TRUE(wait_readable(serial_poll_fd()));
    EXPECT_EQ(serial_chars_waiting(), 1);
    EXPECT_EQ(serial_receive(), 'a');
    // The second byte now waits in the layer's own buffer, not on the line: characters
    // waiting says so, which is why every wait asks it before polling.
    EXPECT_EQ(serial_chars_waiting(), 1);
    EXPECT_EQ(serial_receive(), 0xe9);
    EXPECT_EQ(serial_receive(), 0);
    EXPECT_FALSE(wait_readable(serial_poll_fd(), 0));
    alarm(0);
}

TEST_F(SerialTest, PurgeDropsEverythingReceivedSoFar) {
    open_fossil();
    caller_types("\x1b[12;40R");
    ASSERT_TRUE(wait_readable(serial_poll_fd()));
    EXPECT_EQ(serial_receive(), 0x1b);  // part of it already in the layer's buffer
    serial_purge_input();
    EXPECT_EQ(serial_chars_waiting(), 0);
    EXPECT_EQ(serial_receive(), 0);
    caller_types("Y");
    ASSERT_TRUE(wait_readable(serial_poll_fd()));
    EXPECT_EQ(serial_receive(), 'Y');
}

// A flood past the type-ahead bound keeps its newest 4 KiB: what the caller typed last is never
// the part that is lost.
TEST_F(SerialTest, TypeAheadKeepsTheNewestFourKilobytes) {
    open_fossil();
    // more than one read of the line takes, all waiting at once
    const std::string flood = std::string(100000, 'x') + "R";
    caller_types(flood);
    ASSERT_TRUE(wait_readable(serial_poll_fd()));
    std::string got;
    while (serial_chars_waiting() != 0) got += static_cast<char>(serial_receive());
    EXPECT_EQ(got, flood.substr(flood.size() - 4096));

    // below the bound nothing is dropped
    caller_types("abc");
    ASSERT_TRUE(wait_readable(serial_poll_fd()));
    got.clear();
    while (serial_chars_waiting() != 0) got += static_cast<char>(serial_receive());
    EXPECT_EQ(got, "abc");
}

TEST_F(SerialTest, SendReachesTheCaller) {
    open_fossil();
    serial_send("\x1b[2J" "Welcome\r\n");
    ASSERT_TRUE(wait_readable(peer_));
    EXPECT_EQ(caller_sees(), "\x1b[2J" "Welcome\r\n");
}

TEST_F(SerialTest, HeldSendsGoOutTogetherAndNoLaterThanTheNextSendWaitOrClose) {
    // Held texts reach the caller only when they are sent, in their order; a hold left without
    // its send (an error on the way) hands them to whatever goes to the line next.
    const struct {
        const char* what;
        void (*then)();
        const char* seen;
    } kCases[] = {
        {"sent", [] { serial_send_held(); }, "ab"},
        {"left, then a send", [] { serial_stop_holding(); serial_send("c"); }, "abc"},
        {"left, then a wait", [] { serial_stop_holding(); (void)serial_poll_fd(); }, "ab"},
        {"still held at a wait", [] { (void)serial_poll_fd(); serial_send("c"); }, "abc"},
        {"left, then the line closed", [] { serial_stop_holding(); serial_close(); }, "ab"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        open_fossil();
        serial_hold_sends();
        serial_send("a");
        serial_send("b");
        EXPECT_FALSE(wait_readable(peer_, 0)) << "a held text went out";  // sends are written at once
        c.then();
        ASSERT_TRUE(wait_readable(peer_));
        EXPECT_EQ(caller_sees(), c.seen);
    }
}

TEST_F(SerialTest, CarrierEventRunsOnceWhenSendOrCharsWaitingFindsTheCallerGone) {
    struct Case {
        const char* name;
        void (*first_finder)();
    };
    const Case cases[] = {
        {.name = "send", .first_finder = [] { serial_send("hello"); }},
        {.name = "characters waiting", .first_finder = [] { (void)serial_chars_waiting(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        open_fossil();
        serial_enable_carrier_event(true);
        hang_up();
        EXPECT_THROW(c.first_finder(), CarrierEnd);
        EXPECT_EQ(g_events, 1);
        // What the door exit does next: its sends and checks are quiet and raise nothing.
        EXPECT_NO_THROW(serial_send("Thanks for calling"));
        EXPECT_NO_THROW(EXPECT_EQ(serial_chars_waiting(), 0));
        EXPECT_EQ(serial_receive(), 0);
        EXPECT_NE(serial_carrier_lost(), 0);
        EXPECT_EQ(g_events, 1);
        serial_close();
        EXPECT_EQ(serial_carrier_lost(), 0) << "closed by the exit: no carrier loss reported any more";
    }
}

TEST_F(SerialTest, CarrierLostOnlyReportsAndDisabledEventStaysQuiet) {
    open_fossil();
    hang_up();
    EXPECT_NE(serial_carrier_lost(), 0);
    serial_enable_carrier_event(true);
    // The door learnt of the loss from carrier lost and runs its handler itself; the layer
    // must not run it a second time from the exit's own output.
    EXPECT_NO_THROW(serial_send("Carrier lost ..."));
    EXPECT_EQ(g_events, 0);

    TearDown();
    SetUp();
    open_fossil();
    hang_up();
    EXPECT_NO_THROW(serial_send("nobody there"));  // event not enabled
    EXPECT_EQ(g_events, 0);
    EXPECT_NE(serial_carrier_lost(), 0);
}

TEST_F(SerialTest, CloseAndOpenAgainKeepTheCallerConnected) {
    open_fossil();
    serial_enable_carrier_event(false);
    serial_close();
    EXPECT_FALSE(wait_readable(peer_, 0)) << "closing sends the caller nothing, no end of file";
    caller_types("x");
    EXPECT_EQ(open_fossil(), kFossilPresent);
    EXPECT_EQ(serial_carrier_lost(), 0);
    ASSERT_TRUE(wait_readable(serial_poll_fd()));
    EXPECT_EQ(serial_receive(), 'x');
    serial_send("still here");
    ASSERT_TRUE(wait_readable(peer_));
    EXPECT_EQ(caller_sees(), "still here");
}

TEST_F(SerialTest, OpeningAgainAfterTheCallerLeftReportsCarrierLost) {
    open_fossil();
    serial_close();
    hang_up();
    EXPECT_EQ(open_fossil(), kFossilPresent) << "the driver answers; the caller is another matter";
    EXPECT_NE(serial_carrier_lost(), 0);
}

}  // namespace
}  // namespace varnelle
