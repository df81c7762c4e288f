// The descriptor lines: reads that never wait, carrier lost when the peer goes, sends that
// stop (and never block for ever), close that keeps the connection, and PORTICO_COM<n>.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/door_error.h"
#include "platform/line_common.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

// Both ends of a UNIX stream socket pair; `door` is given to the line.
struct SocketPair {
    int door = -1;
    int peer = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << "socketpair";
        door = fds[0];
        peer = fds[1];
    }
    ~SocketPair() {
        if (door >= 0) ::close(door);
        if (peer >= 0) ::close(peer);
    }
    void close_peer() {
        ::close(peer);
        peer = -1;
    }
};

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
};

bool wait_readable(int fd, int ms = 5000) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, ms) > 0;
}

// Waits (bounded) until the line notices that carrier is gone.
bool wait_carrier_gone(Line& line) {
    for (int i = 0; i < 50; ++i) {
        if (!line.carrier()) return true;
        wait_readable(line.poll_fd(), 100);
        std::string ignored;
        line.read_available(ignored);
    }
    return !line.carrier();
}

struct LossCase {
    const char* name;
    std::function<void(SocketPair&)> hang_up;
};

TEST(LineCarrier, PeerGoingAwayIsCarrierLossAndStopsSends) {
    const LossCase cases[] = {
        {.name = "peer closes (end of file)", .hang_up = [](SocketPair& p) { p.close_peer(); }},
        {.name = "peer resets (ECONNRESET)",
         .hang_up =
             [](SocketPair& p) {
                 // Unread data on close makes the kernel reset the connection.
                 ASSERT_EQ(::write(p.door, "x", 1), 1);
                 wait_readable(p.peer);
                 p.close_peer();
             }},
        {.name = "peer stops writing", .hang_up = [](SocketPair& p) { shutdown(p.peer, SHUT_WR); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        auto line = make_fd_line(pair.door);
        ASSERT_TRUE(line->open());
        EXPECT_TRUE(line->carrier());
        c.hang_up(pair);
        EXPECT_TRUE(wait_carrier_gone(*line));
        EXPECT_FALSE(line->write("more text"));
        EXPECT_FALSE(line->carrier()) << "a line that lost its caller stays lost";
    }
}

TEST(LineCarrier, WriteToAResetConnectionFailsWithoutSignal) {
    // A write into a connection whose peer has gone would raise SIGPIPE without
    // MSG_NOSIGNAL; this test process would die of it.
    SocketPair pair;
    auto line = make_fd_line(pair.door);
    ASSERT_TRUE(line->open());
    pair.close_peer();
    EXPECT_FALSE(line->write("a"));
    EXPECT_FALSE(line->carrier());
}

TEST(LineCarrier, StdioOnPipesLosesCarrierAtEndOfInputAndWhenOutputReaderGoes) {
    {
        Pipe in;
        Pipe out;
        auto line = make_stdio_line(in.read_end, out.write_end);
        ASSERT_TRUE(line->open());
        ASSERT_EQ(::write(in.write_end, "k", 1), 1);
        ::close(in.write_end);
        in.write_end = -1;
        std::string got;
        EXPECT_TRUE(wait_readable(line->poll_fd()));
        line->read_available(got);
        EXPECT_EQ(got, "k") << "what came before the end is still delivered";
        EXPECT_FALSE(line->carrier());
    }
    {
        Pipe in;
        Pipe out;
        auto line = make_stdio_line(in.read_end, out.write_end);
        ASSERT_TRUE(line->open());
        ::close(out.read_end);
        out.read_end = -1;
        EXPECT_FALSE(line->write("lost"));  // EPIPE, SIGPIPE ignored
        EXPECT_FALSE(line->carrier());
    }
}

TEST(LineRead, NeverWaitsAndTakesEverythingWaiting) {
    alarm(20);  // a read that blocked would hang the test; this ends it instead
    SocketPair pair;
    auto line = make_fd_line(pair.door);
    ASSERT_TRUE(line->open());
    std::string got;
    line->read_available(got);
    EXPECT_EQ(got, "");
    const std::string burst(10000, 'z');
    ASSERT_EQ(::write(pair.peer, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    while (got.size() < burst.size() && wait_readable(line->poll_fd())) line->read_available(got);
    EXPECT_EQ(got, burst);
    line->read_available(got);
    EXPECT_EQ(got.size(), burst.size());
    alarm(0);
}

TEST(LineRead, PurgeDropsWhatWasReceived) {
    SocketPair pair;
    auto line = make_fd_line(pair.door);
    ASSERT_TRUE(line->open());
    ASSERT_EQ(::write(pair.peer, "old keys", 8), 8);
    ASSERT_TRUE(wait_readable(line->poll_fd()));
    line->purge_input();
    ASSERT_EQ(::write(pair.peer, "N", 1), 1);
    ASSERT_TRUE(wait_readable(line->poll_fd()));
    std::string got;
    line->read_available(got);
    EXPECT_EQ(got, "N");
}

TEST(LineWrite, PeerThatTakesNothingEndsTheSendInsteadOfBlocking) {
    SocketPair pair;
    auto line = make_fd_line(pair.door);
    line->set_write_stall_limit(0.2);
    ASSERT_TRUE(line->open());
    const std::string screenful(1 << 20, 'x');  // far beyond the socket buffers
    EXPECT_FALSE(line->write(screenful));
    EXPECT_FALSE(line->carrier());
}

TEST(LineWrite, SlowPeerGetsEverythingInOrder) {
    SocketPair pair;
    auto line = make_fd_line(pair.door);
    ASSERT_TRUE(line->open());
    std::string sent;
    for (int i = 0; i < 300000; ++i) sent.push_back(static_cast<char>('a' + i % 26));
    std::string received;
    // The peer reads in a child so the line's send has to wait for room more than once.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pair.door);
        std::string all;
        char buf[1000];
        ssize_t n;
        while ((n = ::read(pair.peer, buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
        _exit(all == sent ? 0 : 1);
    }
    EXPECT_TRUE(line->write(sent));
    line.reset();
    ::close(pair.door);
    pair.door = -1;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LineOpenClose, CloseKeepsTheConnectionAndGivesBackTheDescriptorFlags) {
    Pipe in;
    Pipe out;
    const int in_flags = fcntl(in.read_end, F_GETFL);
    auto line = make_stdio_line(in.read_end, out.write_end);
    ASSERT_TRUE(line->open());
    EXPECT_TRUE(fcntl(in.read_end, F_GETFL) & O_NONBLOCK);
    line->close();
    EXPECT_EQ(fcntl(in.read_end, F_GETFL), in_flags);
    EXPECT_GE(fcntl(in.read_end, F_GETFD), 0) << "the descriptor stays open";

    ASSERT_EQ(::write(in.write_end, "typed while closed", 18), 18);
    ASSERT_TRUE(line->open());
    EXPECT_TRUE(line->carrier());
    std::string got;
    line->read_available(got);
    EXPECT_EQ(got, "typed while closed");

    // The socket's own flags are never touched: the host shares that descriptor.
    SocketPair pair;
    const int sock_flags = fcntl(pair.door, F_GETFL);
    auto sock_line = make_fd_line(pair.door);
    ASSERT_TRUE(sock_line->open());
    EXPECT_EQ(fcntl(pair.door, F_GETFL), sock_flags);
    sock_line->close();
    EXPECT_FALSE(wait_readable(pair.peer, 0)) << "closing sent nothing, least of all an end of file";
}

TEST(LineForPort, ValuesOfPortComNameTheirLineOrAreRefused) {
    SocketPair pair;
    const std::string good = "fd:" + std::to_string(pair.door);
    const varnelle::testing::TempDir dir("line-port");
    dir.write("line.txt", "a regular file is no line");
    const std::string file = dir / "line.txt";
    // A value that names no line is refused as a setting; a device that cannot be opened is
    // error 68 "Device unavailable".
    enum class End { kLine, kRefused, kUnavailable };
    struct Case {
        const char* value;  // nullptr: unset
        bool stdio;
        End end;
    };
    const Case cases[] = {
        {.value = nullptr, .stdio = true, .end = End::kLine},
        {.value = "stdio", .stdio = true, .end = End::kLine},
        {.value = "STDIO", .stdio = true, .end = End::kLine},
        {.value = good.c_str(), .stdio = false, .end = End::kLine},
        {.value = "fd:", .stdio = false, .end = End::kRefused},
        {.value = "fd:abc", .stdio = false, .end = End::kRefused},
        {.value = "fd:3x", .stdio = false, .end = End::kRefused},
        {.value = "fd:-1", .stdio = false, .end = End::kRefused},
        {.value = "fd:987654", .stdio = false, .end = End::kRefused},
        {.value = "COM1", .stdio = false, .end = End::kRefused},
        {.value = "/dev/null", .stdio = false, .end = End::kRefused},
        {.value = file.c_str(), .stdio = false, .end = End::kRefused},
        {.value = dir.path().c_str(), .stdio = false, .end = End::kRefused},
        {.value = "/nonexistent/ttyS9", .stdio = false, .end = End::kUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) setenv("PORTICO_COM7", c.value, 1); else unsetenv("PORTICO_COM7");
        EXPECT_EQ(line_is_stdio(7), c.stdio);
        switch (c.end) {
            case End::kLine:
                EXPECT_NE(line_for_port(7), nullptr);
                break;
            case End::kRefused:
                try {
                    line_for_port(7);
                    ADD_FAILURE() << "accepted";
                } catch (const LineRefused& refused) {
                    EXPECT_EQ(refused.detail.rfind("PORTICO_COM7=" + std::string(c.value) + ": ", 0), 0u)
                        << refused.detail;
                }
                break;
            case End::kUnavailable:
                try {
                    line_for_port(7);
                    ADD_FAILURE() << "accepted";
                } catch (const DoorError& e) {
                    EXPECT_EQ(e.code, 68);
                }
                break;
        }
    }
    unsetenv("PORTICO_COM7");

    setenv("PORTICO_COM7", good.c_str(), 1);
    auto line = line_for_port(7);
    ASSERT_TRUE(line->open());
    ASSERT_TRUE(line->write("over fd"));
    char buf[16] = {};
    ASSERT_TRUE(wait_readable(pair.peer));
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(::read(pair.peer, buf, sizeof buf))), "over fd");
    unsetenv("PORTICO_COM7");
}

}  // namespace
}  // namespace varnelle
