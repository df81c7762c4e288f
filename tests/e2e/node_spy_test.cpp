// The node spy on the real door (build/kitdoor) and the real client (build/varnelle --spy): a
// headless visit with the caller on the stdio pty, spies on ptys of their own, both read
// through libvterm. The door's diagnostics come out on its standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"
#include "platform/clock.h"
#include "platform/node_lock.h"
#include "platform/spy_protocol.h"
#include "temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using varnelle::NodeLockHolder;
using varnelle::node_lock_holder;
using varnelle::node_lock_host;
using varnelle::node_lock_path;

constexpr std::string_view kUp = "\x1b[A", kDown = "\x1b[B", kF5 = "\x1b[15~", kF9 = "\x1b[20~", kF10 = "\x1b[21~",
                           kEsc = "\x1b", kDetach = "\x1d";

// A directory under $TMPDIR for one test: removed when the test passed, kept and named when it
// failed.
class TestDir : public varnelle::testing::TempDir {
public:
    explicit TestDir(const std::string& tag, bool for_every_user = false) : TempDir("spy-" + tag, for_every_user) {}
};

// A node: HALVIC.SYS for JOHN CALLER on node 3, the configuration with the node directory
// as line 5.
struct Node {
    // `for_every_user`: a node that a program run as another user may reach.
    explicit Node(const std::string& tag, bool for_every_user = false) : dir(tag, for_every_user) {
        fs::create_directory(node_dir());
        write_file(config(), joined({drop(), "Test Board", "Sam", "Sysop", node_dir()}));
        write_file(drop(), joined(halvic_lines()));
    }
    std::string config() const { return dir.path() + "/door.cfg"; }
    std::string drop() const { return dir.path() + "/HALVIC.SYS"; }
    std::string node_dir() const { return dir.path() + "/node3"; }
    std::string socket() const { return node_dir() + "/varnelle.spy"; }

    // The door, headless: the caller on its standard input and output (or, with a console,
    // on a socket).
    std::unique_ptr<DoorProcess> start_door(const std::map<std::string, std::string>& env = {},
                                            CallerLink link = CallerLink::kStdioPty) const {
        DoorOptions o;
        o.program = binary_dir() + "/kitdoor";
        o.args = {config()};
        o.cwd = dir.path();
        o.env = env;
        o.link = link;
        auto door = std::make_unique<DoorProcess>(o);
        EXPECT_TRUE(door->wait_caller_text("it command?", 20)) << door->caller().text();
        return door;
    }
    // The spy client on a pty of its own (the harness's console pty), optionally run through
    // a wrapper (setpriv) in front of it.
    std::unique_ptr<DoorProcess> start_spy(const std::vector<std::string>& wrapper = {}) const {
        return start_client(wrapper, {"--spy", config()});
    }
    // The client with these arguments and variables, on a pty or (`terminal` false) on pipes.
    std::unique_ptr<DoorProcess> start_client(const std::vector<std::string>& wrapper,
                                              const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env = {},
                                              bool terminal = true) const {
        DoorOptions o;
        o.link = CallerLink::kNone;
        o.cwd = dir.path();
        o.env = env;
        o.console_pty = terminal;
        if (wrapper.empty()) {
            o.program = client;
        } else {
            o.program = wrapper.front();
            o.args.assign(wrapper.begin() + 1, wrapper.end());
            o.args.push_back(client);
        }
        o.args.insert(o.args.end(), args.begin(), args.end());
        return std::make_unique<DoorProcess>(o);
    }

    TestDir dir;
    std::string client = binary_dir() + "/varnelle";  // the spy client's program
};

std::string columns(const VtScreen& screen, int row, int first, int count) {
    const std::string text = screen.row(row);
    if (text.size() < static_cast<std::size_t>(first)) return {};
    return text.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
}

// The caller's rows 1 to 23 against the spy's. (Colours are the local console's: it writes
// in bright white where a caller's terminal falls back to grey after a reset, as the sysop's
// screen always has.)
::testing::AssertionResult same_text_rows(const VtScreen& caller, const VtScreen& spy) {
    for (int row = 1; row <= 23; ++row) {
        if (caller.row(row) != spy.row(row))
            return ::testing::AssertionFailure() << "row " << row << ": caller [" << caller.row(row) << "] spy ["
                                                 << spy.row(row) << "]";
    }
    return ::testing::AssertionSuccess();
}

bool same_screen(const VtScreen& a, const VtScreen& b) {
    for (int row = 1; row <= 25; ++row)
        if (a.row(row) != b.row(row)) return false;
    return a.cursor_row() == b.cursor_row() && a.cursor_col() == b.cursor_col();
}

// A spy connection made by the test itself, speaking the stream directly: for spies that
// stall, or that keep their connection alive and never read.
class RawSpy {
public:
    // Connects and sends `first` (perhaps part of a frame, perhaps nothing).
    RawSpy(const std::string& path, std::string_view first) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        send(first);
    }
    ~RawSpy() { ::close(fd_); }
    RawSpy(const RawSpy&) = delete;
    RawSpy& operator=(const RawSpy&) = delete;

    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        if (!bytes.empty()) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void keep_alive() { send(varnelle::spy_key_frame(varnelle::kSpyKeepAliveKey)); }
    // Reads what the door sends until `done` holds or the door closes; false after `timeout_s`.
    template <class Done>
    bool read_until(Done done, double timeout_s) {
        const double deadline = varnelle::monotonic_seconds() + timeout_s;
        while (!done()) {
            const double left = deadline - varnelle::monotonic_seconds();
            if (left <= 0 || closed_) return done();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buf[16384];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) closed_ = true;
            if (n > 0) reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)), screen_);
        }
        return true;
    }
    bool wait_closed(double timeout_s) { return read_until([&] { return closed_; }, timeout_s); }
    bool greeted() const { return reader_.state() == varnelle::SpyScreenReader::State::kAttached; }
    bool ended() const { return reader_.state() == varnelle::SpyScreenReader::State::kEnded; }
    bool shows(std::string_view text) const {
        for (int r = 1; r <= varnelle::ScreenModel::kRows; ++r)
            if (row(r).find(text) != std::string::npos) return true;
        return false;
    }
    // Row `row` of what the door sent, without its trailing blanks.
    std::string row(int row) const {
        std::string text;
        for (int col = 1; col <= varnelle::ScreenModel::kCols; ++col) text += static_cast<char>(screen_.cell(row, col).ch);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    varnelle::SpyScreenReader reader_;
    varnelle::ScreenModel screen_;
};

// Waits until `spy` shows the caller's rows with the status lines under them.
bool shows_visit(DoorProcess& door, DoorProcess& spy) {
    const auto caller_rows = [&] { return same_text_rows(door.caller(), spy.console()); };
    const bool ok = spy.wait_console([&](const VtScreen& s) {
        door.pump(0);
        return bool(caller_rows()) && s.row(24).find("JOHN CALLER") != std::string::npos &&
               s.row(25).find("HOME=Help") != std::string::npos;
    }, 20);
    if (!ok) ADD_FAILURE() << caller_rows().message() << "\nspy:\n" << spy.console().text();
    return ok;
}

TEST(NodeSpy, SpySeesTheVisitTypesHotKeysChatsDetachesAndSeesTheEnd) {
    Node node("visit");
    DoorClock clock("2026-12-22 10:58:00");
    auto door = node.start_door(clock.env());
    ASSERT_TRUE(fs::exists(node.socket()));
    EXPECT_EQ(fs::status(node.socket()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    auto spy = node.start_spy();
    ASSERT_TRUE(shows_visit(*door, *spy));
    // the status lines in their colours: the node in yellow on red, the bar black on grey
    EXPECT_EQ(spy->console().colour_at(24, 1).fg, 14);
    EXPECT_EQ(spy->console().colour_at(24, 1).bg, 4);
    EXPECT_EQ(spy->console().colour_at(25, 5).fg, 0);
    EXPECT_EQ(spy->console().colour_at(25, 5).bg, 7);
    EXPECT_EQ(spy->console().cursor_row(), door->caller().cursor_row());
    EXPECT_EQ(spy->console().cursor_col(), door->caller().cursor_col());
    EXPECT_EQ(columns(spy->console(), 25, 71, 3), " 60");

    // Up adds five minutes, on the spy's status line
    spy->send_console(kUp);
    ASSERT_TRUE(spy->wait_console([](const VtScreen& s) { return columns(s, 25, 71, 3) == " 65"; }))
        << spy->console().row(25);

    // the caller's output reaches the spy, the local display switch changes nothing for it,
    // and a second spy attaching now gets the whole screen
    door->send_caller("K");
    ASSERT_TRUE(door->wait_caller_text("[C]onference", 10, 5));
    spy->send_console(kF9);
    door->send_caller("G");
    ASSERT_TRUE(door->wait_caller_text("end", 10)) << door->caller().text();
    ASSERT_TRUE(shows_visit(*door, *spy));
    // with the local display off the status lines still change on the spy
    spy->send_console(kDown);
    ASSERT_TRUE(spy->wait_console([](const VtScreen& s) { return columns(s, 25, 71, 3) == " 60"; }))
        << spy->console().row(25);
    spy->send_console(kUp);
    ASSERT_TRUE(spy->wait_console([](const VtScreen& s) { return columns(s, 25, 71, 3) == " 65"; }))
        << spy->console().row(25);
    auto second = node.start_spy();
    ASSERT_TRUE(shows_visit(*door, *second));
    ASSERT_TRUE(second->wait_console([&](const VtScreen& s) {
        spy->pump(0);
        return same_screen(s, spy->console());
    })) << "first:\n" << spy->console().text() << "\nsecond:\n" << second->console().text();
    EXPECT_EQ(columns(second->console(), 25, 71, 3), " 65");
    spy->send_console(kF9);

    // F10 from the spy opens the chat; what the sysop types reaches the caller and every spy
    spy->send_console(kF10);
    ASSERT_TRUE(door->wait_caller_text("Sysop CHAT active")) << door->caller().text();
    ASSERT_TRUE(spy->wait_console_text("Sysop CHAT active"));
    spy->send_console("Hello John");
    EXPECT_TRUE(door->wait_caller_text("Hello John")) << door->caller().text();
    EXPECT_TRUE(second->wait_console_text("Hello John")) << second->console().text();
    // keys from any spy count
    second->send_console(", Sam here");
    EXPECT_TRUE(door->wait_caller_text("Hello John, Sam here")) << door->caller().text();
    EXPECT_TRUE(spy->wait_console_text("Hello John, Sam here")) << spy->console().text();
    // ESC ends the chat
    spy->send_console(kEsc);
    ASSERT_TRUE(door->wait_caller_text("Sysop CHAT ended")) << door->caller().text();
    door->send_caller("\r");
    ASSERT_TRUE(door->wait_caller_text("it command?"));

    // Ctrl-] detaches the second spy; the visit goes on
    second->send_console(kDetach);
    EXPECT_EQ(second->wait_exit(10), 0);
    EXPECT_TRUE(second->wait_console_text("Node 3: spy detached"));
    door->send_caller("O");
    ASSERT_TRUE(door->wait_caller_text("Yes or no?"));
    door->send_caller("y");
    EXPECT_TRUE(door->wait_caller_text("You typed [y]"));
    EXPECT_TRUE(spy->wait_console_text("You typed [y]"));

    // the end: the spy shows the goodbye, then its own last line, and exits 0
    door->send_caller("Q");
    EXPECT_EQ(door->wait_exit(20), 0);
    EXPECT_EQ(spy->wait_exit(10), 0);
    EXPECT_TRUE(spy->wait_console_text("Node 3: visit ended")) << spy->console().text();
    EXPECT_NE(spy->console().text().find("reloads."), std::string::npos) << spy->console().text();
    EXPECT_FALSE(fs::exists(node.socket()));
    const std::vector<std::string> drop = lines_of(read_file(node.drop()));
    ASSERT_EQ(drop.size(), 18u);
    EXPECT_EQ(drop[6], "65") << "minutes left";
}

TEST(NodeSpy, F5FromASpyStartsNoShellWhereTheConsoleKeyWould) {
    Node node("shell");
    DoorClock clock("2026-12-22 10:58:00");
    std::map<std::string, std::string> env = clock.env();
    env["COMSPEC"] = "/bin/true";
    auto door = node.start_door(env, CallerLink::kSocketPair);
    ASSERT_TRUE(door->wait_console_text("HOME=Help", 20, 25)) << door->console().text();
    auto spy = node.start_spy();
    ASSERT_TRUE(spy->wait_console_text("HOME=Help", 20, 25)) << spy->console().text();

    // the keys count in order: once Up has shown, F5 before it was passed over
    spy->send_console(std::string(kF5) + std::string(kUp));
    ASSERT_TRUE(spy->wait_console([](const VtScreen& s) { return columns(s, 25, 71, 3) == " 65"; }))
        << spy->console().row(25);
    EXPECT_EQ(door->caller_bytes().find("exited to DOS"), std::string::npos);

    // The console's F5 does start the shell. /bin/true ends at once and the door clears the
    // caller's screen for its return, so the notice is looked for in the bytes the caller got.
    door->send_console(kF5);
    EXPECT_TRUE(door->wait_caller(
        [&](const VtScreen&) { return door->caller_bytes().find("Sysop has exited to DOS ...") != std::string::npos; }))
        << door->caller().text();
    ASSERT_TRUE(door->wait_caller_text("I'm back. Thanks for waiting!")) << door->caller().text();
    ASSERT_TRUE(door->wait_caller_text("Press <ENTER> to Continue")) << door->caller().text();
    // one shell only: a spy's F5 that had started one (its output perhaps still unread at the
    // check above) would show here as a second notice
    const std::string& got = door->caller_bytes();
    const auto first = got.find("Sysop has exited to DOS ...");
    EXPECT_EQ(got.find("Sysop has exited to DOS ...", first + 1), std::string::npos);
    door->send_caller("\r");
    ASSERT_TRUE(door->wait_caller_text("it command?"));
    door->send_caller("Q");
    EXPECT_EQ(door->wait_exit(20), 0);
    EXPECT_EQ(spy->wait_exit(10), 0);
}

TEST(NodeSpy, SpyTerminalResizedIsDrawnAnewAsTheConsoleIs) {
    Node node("resize");
    auto door = node.start_door();
    auto spy = node.start_spy();
    ASSERT_TRUE(shows_visit(*door, *spy));
    // On 24 rows the status lines stay at the foot, under the window's 22 rows that hold the
    // cursor. (The test's own screen scrolls up a row as it shrinks, which already puts the old
    // status lines on rows 23 and 24: the caller's rows back in their places show the new
    // picture.)
    spy->resize_console(24, 80);
    EXPECT_TRUE(spy->wait_console([&](const VtScreen& s) {
        door->pump(0);
        const VtScreen& caller = door->caller();
        const int first = std::max(1, caller.cursor_row() - 21);
        for (int row = 1; row <= 22; ++row)
            if (s.row(row) != caller.row(first + row - 1)) return false;
        return s.row(23).find("JOHN CALLER") != std::string::npos && s.row(24).find("HOME=Help") != std::string::npos &&
               s.cursor_row() == caller.cursor_row() - first + 1 && s.cursor_col() == caller.cursor_col();
    })) << spy->console().text() << "\ncaller:\n" << door->caller().text();
    spy->resize_console(20, 60);
    EXPECT_TRUE(spy->wait_console_text("Please make this terminal at least 80 x", 10, 1)) << spy->console().text();
    spy->resize_console(25, 80);
    EXPECT_TRUE(shows_visit(*door, *spy));
    door->send_caller("Q");
    EXPECT_EQ(door->wait_exit(20), 0);
    EXPECT_EQ(spy->wait_exit(10), 0);
}

// Every way a visit ends tells the spies and removes the socket: the caller's quit (above),
// a run-time error through the error report, and the host's hang-up signals.
TEST(NodeSpy, EveryEndTellsTheSpiesAndRemovesTheSocket) {
    const struct {
        const char* what;
        const char* caller_key;  // or nothing, and the signal
        int signo;
        int status;
    } kCases[] = {
        {"run-time error", "E", 0, 1},
        {"SIGTERM", nullptr, SIGTERM, 0},
        {"SIGHUP", nullptr, SIGHUP, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Node node("end");
        auto door = node.start_door();
        auto spy = node.start_spy();
        ASSERT_TRUE(shows_visit(*door, *spy));
        if (c.caller_key != nullptr) door->send_caller(c.caller_key);
        else door->signal(c.signo);
        EXPECT_EQ(door->wait_exit(20), c.status);
        EXPECT_EQ(spy->wait_exit(10), 0);
        EXPECT_TRUE(spy->wait_console_text("Node 3: visit ended")) << spy->console().text();
        EXPECT_FALSE(fs::exists(node.socket()));
    }
}

TEST(NodeSpy, IdleNodeIsSaidSoAndAStaleSocketIsReplaced) {
    Node node("stale");
    auto idle = node.start_spy();
    EXPECT_EQ(idle->wait_exit(10), 1);
    EXPECT_TRUE(idle->wait_console_text("Node 3 is idle")) << idle->console().text();

    // a door killed outright leaves its socket behind; a spy then finds the node idle
    auto killed = node.start_door();
    ASSERT_TRUE(fs::exists(node.socket()));
    killed->signal(SIGKILL);
    ASSERT_TRUE(killed->wait_exit(10).has_value());
    ASSERT_TRUE(fs::exists(node.socket()));
    auto after_kill = node.start_spy();
    EXPECT_EQ(after_kill->wait_exit(10), 1);
    EXPECT_TRUE(after_kill->wait_console_text("Node 3 is idle")) << after_kill->console().text();

    // the next door replaces it, and a second door of the same node, refused by the node's
    // lock, never takes it over
    auto door = node.start_door();
    DoorOptions second;
    second.program = binary_dir() + "/kitdoor";
    second.args = {node.config()};
    second.cwd = node.dir.path();
    second.link = CallerLink::kStdioPty;
    DoorProcess other(second);
    EXPECT_EQ(other.wait_exit(20), 2);
    EXPECT_NE(other.console_bytes().find("node 3 is in use"), std::string::npos) << other.console_bytes();
    ASSERT_TRUE(fs::exists(node.socket())) << "the second door left the first one's socket alone";
    auto spy = node.start_spy();
    ASSERT_TRUE(shows_visit(*door, *spy));
    door->send_caller("Q");
    EXPECT_EQ(door->wait_exit(20), 0);
    EXPECT_EQ(spy->wait_exit(10), 0);
    EXPECT_FALSE(fs::exists(node.socket()));
}

// A door on another machine, which shares the node directory over a network file system,
// holds the node's lock and has written its machine into the lock file; its socket file is
// there too, but a Unix socket connects only on its own machine. The spy here names that
// machine and ends with its own status, never saying the node is idle. A door here that runs
// without a spy socket is in use too.
TEST(NodeSpy, ANodeInUseOnAnotherMachineIsNamedNeverIdle) {
    const struct {
        const char* what;
        std::string lock_line;  // what the holder wrote into varnelle.lck
        int status;
        std::string says;
    } kCases[] = {
        {"a door on another machine", "othermachine 4242\n", 3,
         "Node 3 is in use on othermachine; run --spy there"},
        {"a door here without a spy", node_lock_host() + " 4242\n", 1,
         "Node 3 is in use (process 4242), but its door takes no spy"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Node node("elsewhere");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            ::close(done[1]);
            const int fd = ::open(node_lock_path(node.node_dir()).c_str(), O_RDWR | O_CREAT, 0644);
            struct flock lock{};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
            if (::write(fd, c.lock_line.data(), c.lock_line.size()) < 0) ::_exit(1);
            (void)!::write(ready[1], "r", 1);
            char byte;
            (void)!::read(done[0], &byte, 1);  // until the test is done
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the holder took the lock";
        // the other machine's socket file: nobody listens on it here
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", node.socket().c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ::close(fd);
        }
        auto spy = node.start_spy();
        EXPECT_EQ(spy->wait_exit(10), c.status);
        EXPECT_TRUE(spy->wait_console([&](const VtScreen&) {
            return spy->console_bytes().find(c.says) != std::string::npos;
        })) << spy->console_bytes();
        EXPECT_EQ(spy->console_bytes().find("idle"), std::string::npos) << spy->console_bytes();
        ::close(done[1]);
        ::close(ready[0]);
        int status = 0;
        ::waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// A door writes its machine and process into the node's lock file while it holds the lock.
TEST(NodeSpy, TheRunningDoorNamesItsMachineInTheLockFile) {
    Node node("names");
    auto door = node.start_door();
    ASSERT_TRUE(door->wait_console([&](const VtScreen&) { return fs::exists(node.socket()); }));
    const NodeLockHolder holder = node_lock_holder(node.node_dir());
    EXPECT_EQ(holder.host, node_lock_host());
    EXPECT_EQ(holder.pid, door->pid());
    door->send_caller("Q");
    EXPECT_EQ(door->wait_exit(20), 0);
}

// Every way `varnelle --spy` ends before attaching: what it says and its exit status.
TEST(NodeSpy, ClientSaysWhatIsWrongWithItsExitStatus) {
    Node node("client");
    const std::string dir = node.dir.path();
    const std::vector<std::string> drop_and_names = {node.drop(), "Test Board", "Sam", "Sysop"};
    const auto config_with = [&](const std::string& name, const std::string& node_directory) {
        std::vector<std::string> lines = drop_and_names;
        if (!node_directory.empty()) lines.push_back(node_directory);
        write_file(dir + "/" + name, joined(lines));
        return dir + "/" + name;
    };
    const std::string unmapped = config_with("unmapped.cfg", "H:\\NODE2");
    const std::string on_h = config_with("on-h.cfg", "H:\\NODE3");
    const std::string deeper = config_with("deeper.cfg", "H:\\BBS\\NODE3");
    const std::string missing = config_with("missing.cfg", "H:\\NODE2");
    const std::string no_line5 = config_with("short.cfg", "");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool door_runs;
        bool terminal;
        int status;
        std::string says;
    } kCases[] = {
        {"no configuration named", {"--spy"}, {}, false, true, 2, "usage: varnelle --spy CONFIG"},
        {"a configuration file that is not there", {"--spy", dir + "/none.cfg"}, {}, false, true, 2,
         "varnelle: cannot read the configuration file " + dir + "/none.cfg"},
        {"a configuration of four lines", {"--spy", no_line5}, {}, false, true, 2,
         "varnelle: " + no_line5 + " names no node directory (line 5)"},
        {"a node directory on a drive not mapped", {"--spy", unmapped}, {{"PORTICO_DRIVE_H", ""}}, false, true, 2,
         "varnelle: the node directory H:\\NODE2: drive H is not mapped (set PORTICO_DRIVE_H)"},
        {"a node directory that is not there", {"--spy", missing}, {{"PORTICO_DRIVE_H", dir}}, false, true, 2,
         "varnelle: the node directory H:\\NODE2 (" + dir + "/NODE2) is not found"},
        {"a directory on the way that is not there", {"--spy", deeper}, {{"PORTICO_DRIVE_H", dir}}, false, true, 2,
         "varnelle: the node directory H:\\BBS\\NODE3: directory " + dir + "/BBS: No such file or directory"},
        {"an idle node", {"--spy", on_h}, {{"PORTICO_DRIVE_H", dir}}, false, true, 1, "Node 3 is idle"},
        {"no terminal", {"--spy", on_h}, {{"PORTICO_DRIVE_H", dir}}, true, false, 2,
         "varnelle: --spy needs a terminal on standard input and output"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DoorProcess> door;
        if (c.door_runs) door = node.start_door();
        auto client = node.start_client({}, c.args, c.env, c.terminal);
        EXPECT_EQ(client->wait_exit(10), c.status);
        EXPECT_TRUE(client->wait_console([&](const VtScreen&) {
            return client->console_bytes().find(c.says) != std::string::npos;
        })) << client->console_bytes();
        if (door) {
            door->send_caller("Q");
            EXPECT_EQ(door->wait_exit(20), 0);
        }
    }
}

TEST(NodeSpy, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as nobody needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";
    Node node("peer", true);
    if (!varnelle::testing::others_may_enter(node.dir.path()))
        GTEST_SKIP() << "no directory here that nobody may enter: " << node.dir.path();
    // the build tree may lie under a directory that nobody cannot enter
    if (!varnelle::testing::others_may_enter(node.client)) {
        fs::copy_file(node.client, node.dir.path() + "/varnelle");
        node.client = node.dir.path() + "/varnelle";
    }
    // the files readable for the other user, so that only the door stands in the way
    fs::permissions(node.dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(node.node_dir(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    auto door = node.start_door();
    const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                                "--clear-groups"};

    // the socket's mode keeps the other user out
    auto kept_out = node.start_spy(as_nobody);
    EXPECT_EQ(kept_out->wait_exit(10), 1);
    EXPECT_TRUE(kept_out->wait_console_text("Permission denied")) << kept_out->console().text();

    // with the mode opened, the door's own check refuses the peer and logs it
    fs::permissions(node.socket(), fs::perms::all);
    auto refused = node.start_spy(as_nobody);
    EXPECT_EQ(refused->wait_exit(10), 1);
    EXPECT_TRUE(refused->wait_console_text("the door refused this spy")) << refused->console().text();
    const std::string log = node.dir.path() + "/VARNELLE.LOG";
    EXPECT_TRUE(door->wait_console([&](const VtScreen&) {
        return fs::exists(log) && read_file(log).find("is neither the door's user nor root") != std::string::npos;
    })) << door->console_bytes();

    // the visit goes on, and the door's own user still attaches
    auto spy = node.start_spy();
    ASSERT_TRUE(shows_visit(*door, *spy));
    door->send_caller("Q");
    EXPECT_EQ(door->wait_exit(20), 0);
    EXPECT_EQ(spy->wait_exit(10), 0);
}

// VmHWM of a process in KiB, 0 when unknown.
long peak_memory_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

TEST(NodeSpy, SpyThatNeverReadsDelaysNothingAndGetsTheWholeScreenLaterAndAKilledOneIsDropped) {
    Node node("slow");
    // A sanitized build keeps freed memory in a quarantine, which would grow the peak with
    // every allocation; without it the peak is the door's own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    auto door = node.start_door({{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                      ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}});
    // A spy that keeps its connection alive but reads nothing (a stopped client would be dropped
    // as stalled ten seconds on): its socket fills and its backlog in the door overflows.
    RawSpy spy(node.socket(), varnelle::spy_key_frame(varnelle::kSpyKeepAliveKey));
    ASSERT_TRUE(spy.read_until([&] { return spy.row(25).find("HOME=Help") != std::string::npos; }, 20))
        << spy.row(25);
    // Each round clears the screen in blue and fills it with text again: two pictures that
    // differ in every cell, so every round adds whole screens to what the spy has not read.
    int rounds_done = 0;
    const auto count = [](const std::string& text, std::string_view what) {
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const auto run_rounds = [&](int rounds) {
        for (int i = 0; i < rounds; ++i, ++rounds_done) {
            spy.keep_alive();
            // every round's output reaches the caller in full
            door->send_caller("X");
            if (!door->wait_caller([&](const VtScreen&) {
                    return count(door->caller_bytes(), "Cleared in 1") == rounds_done + 1;
                }, 20))
                return false;
            door->send_caller("S");
            if (!door->wait_caller([&](const VtScreen& s) {
                    return count(door->caller_bytes(), "Scroll done") == rounds_done + 1 &&
                           s.row(23).find("it command?") != std::string::npos;
                }, 20))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(run_rounds(20)) << door->caller().text();
    const long early = peak_memory_kib(door->pid());
    ASSERT_TRUE(run_rounds(200)) << door->caller().text();
    const long late = peak_memory_kib(door->pid());
    // 200 rounds are well over a megabyte of screens. A sanitized door keeps freed memory in
    // quarantine, so its peak grows with everything it ever freed: the bound holds in plain builds.
#if defined(__SANITIZE_ADDRESS__)
    (void)early;
    (void)late;
#else
    EXPECT_LT(late - early, 512) << "peak memory " << early << " KiB after 20 rounds, " << late << " after 220";
#endif

    // once it reads again it gets the screen as it is now: the last lines of the scroll
    EXPECT_TRUE(spy.read_until([&] {
        return spy.row(1) == "Scroll line 180 of 200" && spy.row(22) == "Scroll done" &&
               spy.row(23).find("it command?") != std::string::npos && spy.row(25).find("HOME=Help") != std::string::npos;
    }, 20)) << spy.row(1) << "\n" << spy.row(22) << "\n" << spy.row(23);

    // a spy killed mid-stream is dropped, and the visit goes on
    auto killed = node.start_spy();
    ASSERT_TRUE(killed->wait_console_text("HOME=Help", 20, 25)) << killed->console().text();
    killed->signal(SIGKILL);
    ASSERT_TRUE(killed->wait_exit(10).has_value());
    // (at the foot of the window the caller's terminal shows the next prompt over the answer:
    // what the caller got is read from the bytes)
    const auto caller_got = [&](std::string_view text) {
        return door->wait_caller([&](const VtScreen&) { return door->caller_bytes().find(text) != std::string::npos; });
    };
    door->send_caller("O");
    ASSERT_TRUE(caller_got("Yes or no?"));
    door->send_caller("y");
    EXPECT_TRUE(caller_got("You typed [y]")) << door->caller().text();
    EXPECT_TRUE(spy.read_until([&] { return spy.shows("You typed [y]"); }, 10));
    door->send_caller("Q");
    EXPECT_EQ(door->wait_exit(20), 0);
    EXPECT_TRUE(spy.read_until([&] { return spy.ended(); }, 10));
}

// True once process `pid` is stopped (state T in /proc), waiting at most `timeout_s`.
bool wait_stopped(int pid, double timeout_s) {
    const double deadline = varnelle::monotonic_seconds() + timeout_s;
    while (varnelle::monotonic_seconds() < deadline) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close_paren = stat.rfind(')');
        if (close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] == 'T')
            return true;
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 10);  // the state is looked at again in 10 ms
    }
    return false;
}

// The spies the door dropped, as VARNELLE.LOG counts them: one line each, or one line for
// all that came within a minute of the last line.
int dropped_in_log(const std::string& log) {
    int dropped = 0;
    const std::string summary = "spies refused or dropped since the last note: ";
    for (const std::string& line : lines_of(log)) {
        if (const auto at = line.find(summary); at != std::string::npos) {
            const auto comma = line.find(", ", at);
            if (comma != std::string::npos) dropped += std::atoi(line.c_str() + comma + 2);
        } else if (line.find("spy dropped: ") != std::string::npos) {
            ++dropped;
        }
    }
    return dropped;
}

TEST(NodeSpy, StalledSpiesGiveWayToTheSysopAndAreDroppedWhileAnIdleSpyStays) {
    Node node("stall");
    auto door = node.start_door();
    // eight connections that send half a frame and stall take every place
    const std::string half = varnelle::spy_key_frame('a').substr(0, 2);
    std::vector<std::unique_ptr<RawSpy>> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<RawSpy>(node.socket(), half));
        RawSpy& one = *stalled.back();
        ASSERT_TRUE(one.connected());
        ASSERT_TRUE(one.read_until([&] { return one.greeted(); }, 10)) << "stalled spy " << i;
    }
    // the sysop's spy attaches at once, in the place of the first of them
    auto spy = node.start_spy();
    ASSERT_TRUE(shows_visit(*door, *spy));
    EXPECT_TRUE(stalled[0]->wait_closed(10));
    const std::string log = node.dir.path() + "/VARNELLE.LOG";
    EXPECT_TRUE(door->wait_console([&](const VtScreen&) {
        return fs::exists(log) &&
               read_file(log).find("spy dropped: a new spy took the place of this stalled one") != std::string::npos;
    })) << door->console_bytes();

    // ten seconds on the others are dropped; the sysop's spy, idle all the while, stays
    for (std::size_t i = 1; i < stalled.size(); ++i) EXPECT_TRUE(stalled[i]->wait_closed(30)) << "stalled spy " << i;
    // a spy client stopped by the sysop (its last keep-alive before the stop) and a connection
    // made after it that sends nothing are dropped in their turn
    auto stopped = node.start_spy();
    ASSERT_TRUE(shows_visit(*door, *stopped));
    stopped->signal(SIGSTOP);
    ASSERT_TRUE(wait_stopped(stopped->pid(), 10));
    RawSpy silent(node.socket(), "");
    ASSERT_TRUE(silent.read_until([&] { return silent.greeted(); }, 10));
    EXPECT_TRUE(silent.wait_closed(30));
    stopped->signal(SIGCONT);
    EXPECT_EQ(stopped->wait_exit(10), 1);
    EXPECT_TRUE(stopped->wait_console_text("Node 3: the door went away")) << stopped->console().text();

    // the idle spy, twenty seconds without a key, still sees the visit
    door->send_caller("O");
    ASSERT_TRUE(door->wait_caller_text("Yes or no?"));
    door->send_caller("y");
    EXPECT_TRUE(door->wait_caller_text("You typed [y]")) << door->caller().text();
    EXPECT_TRUE(spy->wait_console_text("You typed [y]")) << spy->console().text();
    door->send_caller("Q");
    EXPECT_EQ(door->wait_exit(20), 0);
    EXPECT_EQ(spy->wait_exit(10), 0);
    EXPECT_TRUE(spy->wait_console_text("Node 3: visit ended")) << spy->console().text();
    // every one of the ten drops is in the log, in lines of their own or counted together
    EXPECT_EQ(dropped_in_log(read_file(log)), 10) << read_file(log);
    EXPECT_NE(read_file(log).find("spy dropped: no whole frame came from it for 10 s"), std::string::npos)
        << read_file(log);
}

}  // namespace
}  // namespace e2e
