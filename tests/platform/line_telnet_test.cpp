// Telnet on the caller's line: what reaches the door from a telnet client, what goes out, the
// answers to option negotiation, and when a descriptor speaks telnet at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/line.h"
#include "platform/line_common.h"
#include "platform/telnet.h"

namespace varnelle {
namespace {

const std::string kIAC = "\xff";
const std::string kWILL = "\xfb";
const std::string kWONT = "\xfc";
const std::string kDO = "\xfd";
const std::string kDONT = "\xfe";
const std::string kSB = "\xfa";
const std::string kSE = "\xf0";
const std::string kNOP = "\xf1";
const std::string kEcho = "\x01";
const std::string kSga = "\x03";
const std::string kTtype = "\x18";
const std::string kNaws = "\x1f";
const std::string kBinary = std::string(1, '\0');
const std::string kCompress2 = "\x56";

struct ReceiveCase {
    const char* name;
    std::vector<std::string> chunks;  // as they arrive, one read each
    std::string data;                 // what the door gets
    std::string answers;              // what goes back to the client
};

TEST(TelnetReceive, CommandsNeverReachTheDoorAndNegotiationIsAnswered) {
    const ReceiveCase cases[] = {
        {.name = "plain text", .chunks = {"hello"}, .data = "hello", .answers = ""},
        {.name = "IAC IAC is one 255", .chunks = {"a" + kIAC + kIAC + "b"}, .data = "a\xff" "b", .answers = ""},
        {.name = "command dropped", .chunks = {"a" + kIAC + kNOP + "b"}, .data = "ab", .answers = ""},
        {.name = "CR NUL is CR", .chunks = {std::string("x\r\0y", 4)}, .data = "x\ry", .answers = ""},
        {.name = "CR LF is CR", .chunks = {"x\r\ny"}, .data = "x\ry", .answers = ""},
        {.name = "CR alone stays", .chunks = {"\r\r\n"}, .data = "\r\r", .answers = ""},
        {.name = "LF alone stays", .chunks = {"a\nb"}, .data = "a\nb", .answers = ""},
        {.name = "DO ECHO agreed", .chunks = {kIAC + kDO + kEcho}, .data = "", .answers = kIAC + kWILL + kEcho},
        {.name = "DO SGA agreed", .chunks = {kIAC + kDO + kSga}, .data = "", .answers = kIAC + kWILL + kSga},
        {.name = "WILL SGA agreed", .chunks = {kIAC + kWILL + kSga}, .data = "", .answers = kIAC + kDO + kSga},
        {.name = "client echo refused", .chunks = {kIAC + kWILL + kEcho}, .data = "", .answers = kIAC + kDONT + kEcho},
        {.name = "TTYPE refused", .chunks = {kIAC + kDO + kTtype}, .data = "", .answers = kIAC + kWONT + kTtype},
        {.name = "NAWS refused", .chunks = {kIAC + kWILL + kNaws}, .data = "", .answers = kIAC + kDONT + kNaws},
        {.name = "BINARY agreed", .chunks = {kIAC + kDO + kBinary}, .data = "", .answers = kIAC + kWILL + kBinary},
        {.name = "subnegotiation dropped",
         .chunks = {"a" + kIAC + kSB + kNaws + std::string("\0\x50\0\x19", 4) + kIAC + kSE + "b"},
         .data = "ab",
         .answers = ""},
        {.name = "IAC IAC split", .chunks = {"a" + kIAC, kIAC + "b"}, .data = "a\xff" "b", .answers = ""},
        {.name = "CR LF split", .chunks = {"a\r", "\nb"}, .data = "a\rb", .answers = ""},
        {.name = "CR NUL split", .chunks = {"a\r", std::string("\0b", 2)}, .data = "a\rb", .answers = ""},
        {.name = "negotiation split", .chunks = {"a" + kIAC, kDO, kTtype + "b"}, .data = "ab",
         .answers = kIAC + kWONT + kTtype},
        {.name = "subnegotiation split",
         .chunks = {"a" + kIAC + kSB + kNaws + std::string("\0", 1), std::string("\x50\0\x19", 3) + kIAC, kSE + "b"},
         .data = "ab",
         .answers = ""},
        // A client's COMPRESS2 start would make the parser inflate what follows; the door
        // never agreed to compression, so the caller's keys after it must arrive as typed.
        {.name = "COMPRESS2 start ignored",
         .chunks = {kIAC + kSB + kCompress2 + kIAC + kSE + "hello, door"},
         .data = "hello, door",
         .answers = ""},
        {.name = "COMPRESS2 start split",
         .chunks = {kIAC, kSB, kCompress2 + kIAC, kSE + "he", "llo"},
         .data = "hello",
         .answers = ""},
        {.name = "COMPRESS2 after a broken subnegotiation",
         .chunks = {kIAC + kSB + kNaws + "x" + kIAC + kSB + kCompress2 + kIAC + kSE + "hi"},
         .data = "hi",
         .answers = ""},
        {.name = "COMPRESS2 cut short by a command",
         .chunks = {kIAC + kSB + kCompress2 + kIAC + kDO + kTtype + "ok"},
         .data = "ok",
         .answers = kIAC + kWONT + kTtype},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Telnet telnet;
        std::string data;
        std::string answers;
        for (const auto& chunk : c.chunks) telnet.receive(chunk, data, answers);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(answers, c.answers);
    }
}

TEST(TelnetSend, A255IsDoubledAndNothingElseChanges) {
    Telnet telnet;
    std::string wire;
    telnet.send("a\xff" "b\r\n\x1b[1;33m\xdb", wire);
    EXPECT_EQ(wire, "a\xff\xff" "b\r\n\x1b[1;33m\xdb");
}

TEST(TelnetStart, OffersEchoAndSgaOnceAndTakesTheAgreementQuietly) {
    Telnet telnet;
    std::string wire;
    telnet.start(wire);
    EXPECT_EQ(wire, kIAC + kWILL + kEcho + kIAC + kWILL + kSga);

    std::string data;
    std::string answers;
    telnet.receive(kIAC + kDO + kEcho + kIAC + kDO + kSga + "k", data, answers);
    EXPECT_EQ(data, "k");
    EXPECT_EQ(answers, "") << "an agreement to our own offer is not answered again";

    wire.clear();
    telnet.start(wire);
    EXPECT_EQ(wire, "") << "a second opening of the line repeats no offer";
}

// A TCP connection over loopback: `server` is the door's end.
struct TcpPair {
    int server = -1;
    int client = -1;
    TcpPair() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "no loopback listener";
        }
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect";
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
    }
    ~TcpPair() {
        ::close(server);
        ::close(client);
    }
};

// Reads from `fd` until `count` bytes came or 5 seconds passed.
std::string read_bytes(int fd, std::size_t count) {
    std::string got;
    while (got.size() < count) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Reads the line until `count` data bytes came or 5 seconds passed.
std::string line_bytes(Line& line, std::size_t count) {
    std::string got;
    while (got.size() < count) {
        pollfd p{.fd = line.poll_fd(), .events = POLLIN, .revents = 0};
        if (poll(&p, 1, 5000) <= 0) break;
        line.read_available(got);
    }
    return got;
}

struct DetectCase {
    const char* name;
    const char* setting;  // PORTICO_TELNET, or nullptr for unset
    bool tcp;
    bool telnet;
};

TEST(TelnetDetect, TcpSocketsSpeakTelnetUnlessTurnedOffAndAnyDescriptorWhenTurnedOn) {
    const DetectCase cases[] = {
        {.name = "tcp", .setting = nullptr, .tcp = true, .telnet = true},
        {.name = "tcp, off", .setting = "0", .tcp = true, .telnet = false},
        {.name = "unix socket", .setting = nullptr, .tcp = false, .telnet = false},
        {.name = "unix socket, on", .setting = "1", .tcp = false, .telnet = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting) setenv("PORTICO_TELNET", c.setting, 1); else unsetenv("PORTICO_TELNET");
        int fd = -1;
        int other = -1;
        TcpPair tcp;
        int pair[2] = {-1, -1};
        if (c.tcp) {
            fd = tcp.server;
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            fd = pair[0];
            other = pair[1];
        }
        EXPECT_EQ(make_fd_line(fd)->speaks_telnet(), c.telnet);
        if (other >= 0) {
            ::close(pair[0]);
            ::close(pair[1]);
        }
    }
    unsetenv("PORTICO_TELNET");
}

// A handle the drop file names (DOOR32.SYS): telnet as its comm type says, on sockets only;
// PORTICO_TELNET still has the last word.
TEST(TelnetDetect, AHandedDownHandleSpeaksTelnetWhenTheHostSaysSoAndItIsASocket) {
    struct Case {
        const char* name;
        const char* descriptor;  // "tcp", "unix" or "pipe"
        bool by_host;            // comm type 2
        const char* setting;
        bool telnet;
    } const kCases[] = {
        {"telnet caller on TCP", "tcp", true, nullptr, true},
        {"telnet caller on a unix socket", "unix", true, nullptr, true},
        {"telnet caller on a pipe: off, the visit goes on", "pipe", true, nullptr, false},
        {"serial caller on TCP", "tcp", false, nullptr, false},
        {"telnet turned off", "tcp", true, "0", false},
        {"telnet turned on for a pipe", "pipe", false, "1", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.setting) setenv("PORTICO_TELNET", c.setting, 1); else unsetenv("PORTICO_TELNET");
        TcpPair tcp;
        int pair[2] = {-1, -1};
        int fd = tcp.server;
        const std::string kind = c.descriptor;
        if (kind == "unix") {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        }
        if (kind == "pipe") {
            ASSERT_EQ(pipe(pair), 0);
        }
        if (kind != "tcp") fd = pair[0];
        std::unique_ptr<Line> line = line_for_handle(fd, c.by_host);
        const auto* descriptor_line = dynamic_cast<const DescriptorLine*>(line.get());
        ASSERT_NE(descriptor_line, nullptr);
        EXPECT_EQ(descriptor_line->speaks_telnet(), c.telnet);
        line.reset();
        for (const int p : pair)
            if (p >= 0) ::close(p);
    }
    unsetenv("PORTICO_TELNET");
}

TEST(TelnetLine, LoopbackConnectionIsNegotiatedFilteredAndEscaped) {
    unsetenv("PORTICO_TELNET");
    TcpPair tcp;
    auto line = make_fd_line(tcp.server);
    ASSERT_TRUE(line->open());
    const std::string offers = kIAC + kWILL + kEcho + kIAC + kWILL + kSga;
    EXPECT_EQ(read_bytes(tcp.client, offers.size()), offers);

    const std::string typed = kIAC + kDO + kEcho + "hi" + kIAC + kIAC + "\r\n" + kIAC + kDO + kTtype + "!";
    ASSERT_EQ(::write(tcp.client, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(line_bytes(*line, 5), "hi\xff\r!");
    EXPECT_EQ(read_bytes(tcp.client, 3), kIAC + kWONT + kTtype);

    ASSERT_TRUE(line->write("\xff\xfe"));
    EXPECT_EQ(read_bytes(tcp.client, 3), "\xff\xff\xfe");
    EXPECT_TRUE(line->carrier());
}

}  // namespace
}  // namespace varnelle
