// A caller with a real telnet client nobody here wrote: Debian's telnet, run in a detached
// tmux pane, connects to a listening socket; the connection is handed to the door as a host
// hands it down, named by DOOR32.SYS. The caller lists, reads a message and quits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "board/board_door.h"
#include "board/drop_writer.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;

namespace {

// A command's standard output.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
}

// A tmux server of the test's own (its own socket name), removed at the end.
class Tmux {
public:
    Tmux() : socket_("varnelle-test-" + std::to_string(::getpid())) {}
    ~Tmux() { (void)std::system((base() + " kill-server 2>/dev/null").c_str()); }
    std::string base() const { return "LANG=C.UTF-8 LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " -f /dev/null"; }
    bool start(const std::string& command) {
        return std::system((base() + " new-session -d -s caller -x 80 -y 25 '" + command + "'").c_str()) == 0;
    }
    std::string screen() const { return output_of(base() + " capture-pane -p -t caller 2>/dev/null"); }
    void keys(const std::string& keys) const {
        (void)std::system((base() + " send-keys -t caller " + keys).c_str());
    }

private:
    std::string socket_;
};

TEST(TelnetClient, DebianTelnetInTmuxListsAndReadsAMessage) {
    ASSERT_EQ(std::system("command -v telnet >/dev/null && command -v tmux >/dev/null"), 0)
        << "telnet (inetutils-telnet) and tmux are needed: scripts/deps.sh installs them";
    const std::string dir = e2e::make_temp_dir("telnet");
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Main Board"};
    c.messages = vb::numbered_messages(3);
    c.messages[1].text = vb::text_of_lines({"\xDB\xB2\xB1\xB0\xDC\xC9\xCD\xBB\xBA\xC8\xBC"});
    b.conferences = {c};
    b.drop_name = "DOOR32.SYS";
    b.drop.reset();
    const vb::BoardPaths paths = vb::write_board(dir + "/board", b);
    vb::DropCaller caller;
    caller.door32_handle = std::to_string(e2e::kCallerDescriptor);
    vb::write_drop_file(paths.drop_file, "DOOR32.SYS", caller);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    Tmux tmux;
    ASSERT_TRUE(tmux.start("telnet 127.0.0.1 " + std::to_string(ntohs(addr.sin_port))));
    pollfd pfd{.fd = listener, .events = POLLIN, .revents = 0};
    ASSERT_EQ(::poll(&pfd, 1, 20000), 1) << "telnet did not connect";
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(connection, 0);

    e2e::DoorOptions o;
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {paths.config};
    o.cwd = paths.node_dir;
    o.env = paths.env;
    o.link = e2e::CallerLink::kInherited;
    o.inherit_fd = connection;
    o.set_line_variable = false;
    e2e::DoorProcess door(o);
    ::close(connection);

    // The pane is read again whenever the door's console has drawn, at least every 0.1 s.
    auto wait_pane = [&](const std::string& text) {
        for (int i = 0; i < 300; ++i) {
            if (tmux.screen().find(text) != std::string::npos) return true;
            door.pump(0.1);
        }
        return false;
    };
    ASSERT_TRUE(wait_pane("Next Conf:")) << tmux.screen();
    tmux.keys("R");
    ASSERT_TRUE(wait_pane("[N]ew, Number [1-3]:")) << tmux.screen();
    tmux.keys("2 Enter");
    ASSERT_TRUE(wait_pane("[Q]uit:")) << tmux.screen();
    EXPECT_TRUE(wait_pane("█▓▒░▄╔═╗║╚╝")) << "a UTF-8 pane gets UTF-8\n" << tmux.screen();
    EXPECT_TRUE(door.wait_console_text("UTF-8", 5, 24)) << door.console().row(24);
    tmux.keys("Q");
    ASSERT_TRUE(wait_pane("Next Conf:")) << tmux.screen();
    tmux.keys("Q");
    EXPECT_EQ(door.wait_exit(20), 0) << tmux.screen();

}

}  // namespace
