// The local console on a pseudo-terminal: raw mode taken and given back, the picture drawn
// only from the screen model, keys decoded, the sysop's shell, and the emergency restore of
// the terminal when the program dies of a fatal signal.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc_keys.h"
#include "platform/terminal_guard.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTimeout = std::chrono::seconds(10);

// Both ends of a pseudo-terminal; the slave side is the console's terminal.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave_, 0);
    }
    ~Pty() {
        close_master();
        if (slave_ >= 0) ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int master() const { return master_; }
    int slave() const { return slave_; }
    void close_master() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads what the console drew until `needle` has arrived; false after the time-out.
    bool wait_for(const std::string& needle) {
        const auto deadline = Clock::now() + kTimeout;
        while (seen_.find(needle, from_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Output since the last mark().
    std::string since_mark() const { return seen_.substr(from_); }
    void mark() { from_ = seen_.size(); }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string seen_;
    std::size_t from_ = 0;
};

termios modes_of(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

bool is_raw(const termios& t) {
    return !(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) && !(t.c_iflag & (ICRNL | IXON)) &&
           (t.c_cflag & CSIZE) == CS8;
}

// Collects keys until `count` have come or the time-out passes, waiting in poll.
std::vector<int> wait_keys(Console& c, std::size_t count) {
    std::vector<int> keys;
    const auto deadline = Clock::now() + kTimeout;
    while (keys.size() < count && Clock::now() < deadline) {
        pollfd p{c.poll_fd(), POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
            for (int k : c.read_keys()) keys.push_back(k);
    }
    return keys;
}

TEST(Console, RawModeTakenAndGivenBack) {
    Pty pty;
    const termios before = modes_of(pty.slave());
    ASSERT_FALSE(is_raw(before));
    {
        Console c;
        c.start_on(pty.slave(), pty.slave(), true);
        ASSERT_FALSE(c.headless());
        EXPECT_EQ(c.poll_fd(), pty.slave());
        EXPECT_TRUE(is_raw(modes_of(pty.slave())));
        EXPECT_TRUE(pty.wait_for("\x1b[2J"));  // the terminal starts as the model's blank screen

        c.stop();
        EXPECT_TRUE(c.headless());
        const termios after = modes_of(pty.slave());
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_TRUE(pty.wait_for("\x1b[?25h"));

        // a console dropped without stop() gives the terminal back too
        c.start_on(pty.slave(), pty.slave(), true);
        EXPECT_TRUE(is_raw(modes_of(pty.slave())));
    }
    EXPECT_EQ(modes_of(pty.slave()).c_lflag, before.c_lflag);
}

TEST(Console, DrawsOnlyThePictureOfTheModel) {
    Pty pty;
    Console c;
    c.start_on(pty.slave(), pty.slave(), true);
    ASSERT_TRUE(pty.wait_for("\x1b[?25h"));
    pty.mark();

    c.write("\x1b[3;5H\x1b[1;33;44mHello \xc4\xc4\x1b[0m");
    EXPECT_TRUE(pty.wait_for("Hello ──"));
    EXPECT_NE(pty.since_mark().find("\x1b[0;1;33;44m"), std::string::npos);
    EXPECT_EQ(c.model().cell(3, 5), (Cell{'H', 0x1E}));

    // sequences a caller's terminal would answer or act on stay in the model
    pty.mark();
    c.write("\x1b[6n\x1b[?1049h\x1b[20;1HMARK");
    ASSERT_TRUE(pty.wait_for("MARK"));
    EXPECT_EQ(pty.since_mark().find("6n"), std::string::npos);
    EXPECT_EQ(pty.since_mark().find("1049"), std::string::npos);

    // cells written directly show after a flush
    pty.mark();
    c.model().put_cell(24, 1, 'S', 0x70);
    c.model().put_cell(24, 2, 'L', 0x70);
    c.flush();
    EXPECT_TRUE(pty.wait_for("\x1b[0;30;47mSL"));

    // the beep reaches the terminal, not the model
    pty.mark();
    c.beep();
    EXPECT_TRUE(pty.wait_for("\a"));

    // without UTF-8 the glyphs go as their bytes
    Pty raw;
    Console r;
    r.start_on(raw.slave(), raw.slave(), false);
    r.write("\xc9\xcd\xbb");
    EXPECT_TRUE(raw.wait_for("\xc9\xcd\xbb"));
}

TEST(Console, KeysFromTheTerminal) {
    Pty pty;
    Console c;
    c.start_on(pty.slave(), pty.slave(), true);
    ASSERT_FALSE(c.headless());

    pty.type("\x1b[Ax\x1b[21~\x7f\xc3\xa9");
    EXPECT_EQ(wait_keys(c, 5),
              (std::vector<int>{pc_key::kUp, 'x', pc_key::kF10, pc_key::kBackspace, 0x82}));

    // a lone ESC waits for the pause, then is a key of its own
    pty.type("\x1b");
    const auto deadline = Clock::now() + kTimeout;
    while (!c.key_pending() && Clock::now() < deadline) {
        pollfd p{c.poll_fd(), POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            EXPECT_TRUE(c.read_keys().empty());
        }
    }
    ASSERT_TRUE(c.key_pending());
    EXPECT_EQ(c.key_timeout(), (std::vector<int>{pc_key::kEsc}));
    EXPECT_FALSE(c.key_pending());

    // nothing waiting: no keys, no waiting
    EXPECT_TRUE(c.read_keys().empty());
}

TEST(Console, HeadlessWithoutATerminal) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    Console c;
    c.start_on(fds[0], fds[1], true);
    EXPECT_TRUE(c.headless());
    EXPECT_EQ(c.poll_fd(), -1);
    c.write("\x1b[2;2Habc");
    c.beep();
    EXPECT_EQ(c.model().cell(2, 3).ch, 'b');
    char buf[16];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf), -1);  // nothing was drawn
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(c.read_keys().empty());
    EXPECT_EQ(c.run_shell("/bin/true"), -1);
    ::close(fds[0]);
    ::close(fds[1]);

    EXPECT_FALSE(c.terminal_lost()) << "no terminal to lose";

    Console asked;
    asked.start(true);
    EXPECT_TRUE(asked.headless());
    EXPECT_FALSE(asked.terminal_lost());
}

TEST(Console, TerminalThatGoesAwayLeavesTheConsoleHeadless) {
    Pty pty;
    Console c;
    c.start_on(pty.slave(), pty.slave(), true);
    ASSERT_FALSE(c.headless());
    EXPECT_FALSE(c.terminal_lost());
    pty.close_master();
    pollfd p{c.poll_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);  // hang-up shows at once
    EXPECT_TRUE(c.read_keys().empty());
    EXPECT_TRUE(c.headless());
    EXPECT_TRUE(c.terminal_lost());
    EXPECT_EQ(c.poll_fd(), -1);  // so the door's poll no longer wakes for it
    c.write("still kept");
    EXPECT_EQ(c.model().cell(1, 1).ch, 's');
}

TEST(Console, ScreenFitsTheTerminalItIsDrawnOn) {
    struct Case {
        TerminalSize size;
        int cursor_row;
        std::optional<ScreenFit> fit;
    } const kCases[] = {
        {{25, 80}, 23, ScreenFit{.first_text_row = 1, .text_rows = 23}},
        {{60, 200}, 23, ScreenFit{.first_text_row = 1, .text_rows = 23}},
        {{24, 80}, 22, ScreenFit{.first_text_row = 1, .text_rows = 22}},
        {{24, 80}, 23, ScreenFit{.first_text_row = 2, .text_rows = 22}},
        {{24, 80}, 25, ScreenFit{.first_text_row = 1, .text_rows = 22}},  // on the status lines
        {{23, 80}, 1, std::nullopt},
        {{24, 79}, 1, std::nullopt},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(screen_fit(c.size, c.cursor_row), c.fit) << c.size.rows << " x " << c.size.cols << ", cursor row "
                                                           << c.cursor_row;
    }
}

// What a terminal shows after the picture's output (plain ASCII cells, raw drawing).
ScreenModel shown_after(const std::string& output) {
    ScreenModel term;
    term.feed(output);
    return term;
}

std::string trimmed(const ScreenModel& m, int row) {
    std::string text = m.row_text(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(TerminalPicture, TwentyFourRowsKeepTheCursorRowAndTheStatusLines) {
    ScreenModel model;
    for (int r = 1; r <= 23; ++r) model.feed("\x1b[" + std::to_string(r) + ";1Hrow " + std::to_string(r));
    for (int c = 1; c <= 6; ++c) {
        model.put_cell(24, c, static_cast<std::uint8_t>("status"[c - 1]), 0x70);
        model.put_cell(25, c, static_cast<std::uint8_t>("legend"[c - 1]), 0x70);
    }
    model.set_cursor(23, 7);
    TerminalPicture picture;
    picture.resize({24, 80});

    ScreenModel term = shown_after(picture.update(model));
    EXPECT_EQ(trimmed(term, 1), "row 2");
    EXPECT_EQ(trimmed(term, 22), "row 23");
    EXPECT_EQ(trimmed(term, 23), "status");
    EXPECT_EQ(trimmed(term, 24), "legend");
    EXPECT_EQ(trimmed(term, 25), "");
    EXPECT_EQ(term.cursor_row(), 22);
    EXPECT_EQ(term.cursor_col(), 7);
    EXPECT_EQ(picture.rows_used(), 24);
    EXPECT_EQ(picture.update(model), "") << "nothing changed";

    // The cursor going up to row 5 lets row 1 back in: the picture is drawn whole again.
    model.set_cursor(5, 1);
    term = shown_after(picture.update(model));
    EXPECT_EQ(trimmed(term, 1), "row 1");
    EXPECT_EQ(trimmed(term, 22), "row 22");
    EXPECT_EQ(trimmed(term, 23), "status");
    EXPECT_EQ(term.cursor_row(), 5);

    // Too small: the note alone, once; large enough again: the whole picture.
    picture.resize({20, 70});
    term = shown_after(picture.update(model));
    EXPECT_EQ(trimmed(term, 1), "Please make this terminal at least 80 x 24 (it is 70 x 20)");
    EXPECT_EQ(trimmed(term, 2), "");
    EXPECT_EQ(picture.update(model), "");
    picture.resize({40, 90});
    term = shown_after(picture.update(model));
    EXPECT_EQ(trimmed(term, 1), "row 1");
    EXPECT_EQ(trimmed(term, 23), "row 23");
    EXPECT_EQ(trimmed(term, 25), "legend");
    EXPECT_EQ(small_terminal_note({10, 20}), "Please make this ter");
}

TEST(Console, ResizeSignalDrawsThePictureAnewAtTheNewSize) {
    Pty pty;
    winsize ws{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
    Console c;
    c.start_on(pty.slave(), pty.slave(), false);
    EXPECT_EQ(c.size(), (TerminalSize{24, 80}));
    c.model().put_cell(25, 1, 'L', 0x70);
    c.flush();
    EXPECT_TRUE(pty.wait_for("\x1b[24;1H\x1b[0;30;47mL"));  // the last status row on row 24

    ws.ws_row = 30;
    ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
    raise(SIGWINCH);  // the pty is not the test's own terminal: no signal comes by itself
    // a wait that polls the resize descriptor ends even when the signal came before it
    pollfd resized{.fd = resize_fd(), .events = POLLIN, .revents = 0};
    EXPECT_EQ(poll(&resized, 1, 0), 1);
    pty.mark();
    EXPECT_TRUE(c.read_keys().empty());
    EXPECT_EQ(poll(&resized, 1, 0), 0) << "taken with the resize";
    EXPECT_EQ(c.size(), (TerminalSize{30, 80}));
    EXPECT_TRUE(pty.wait_for("\x1b[25;1H\x1b[0;30;47mL"));
    EXPECT_NE(pty.since_mark().find("\x1b[2J"), std::string::npos);
}

class ShellDir {
public:
    std::string script(const std::string& name, const std::string& body) const {
        const std::string p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        chmod(p.c_str(), 0755);
        return p;
    }
    testing::TempDir dir_{"console"};
    const std::string& path_ = dir_.path();
};

TEST(Console, ShellRunsOnTheTerminalInItsNormalModes) {
    Pty pty;
    ShellDir dir;
    const std::string modes_file = dir.path_ + "/modes";
    const std::string prog = dir.script("shell", "stty -a > " + modes_file + "; exit 3");

    Console c;
    c.start_on(pty.slave(), pty.slave(), true);
    c.write("\x1b[5;5Hbefore");
    ASSERT_TRUE(pty.wait_for("before"));
    pty.mark();

    EXPECT_EQ(c.run_shell(prog), 3);
    std::stringstream modes;
    modes << std::ifstream(modes_file).rdbuf();
    std::vector<std::string> words;
    for (std::string w; modes >> w;) words.push_back(w);
    for (const char* flag : {"icanon", "echo", "isig"}) {
        EXPECT_NE(std::find(words.begin(), words.end(), flag), words.end()) << flag;
        EXPECT_EQ(std::find(words.begin(), words.end(), std::string("-") + flag), words.end()) << flag;
    }
    // raw again, and the picture drawn whole once more
    EXPECT_TRUE(is_raw(modes_of(pty.slave())));
    EXPECT_TRUE(pty.wait_for("before"));
    EXPECT_NE(pty.since_mark().find("\x1b[2J"), std::string::npos);

    // the command is one program, not a shell line
    EXPECT_EQ(c.run_shell(prog + " extra"), 127);
    EXPECT_EQ(c.run_shell(dir.path_ + "/missing"), 127);
    EXPECT_EQ(c.run_shell(""), -1);
    EXPECT_TRUE(is_raw(modes_of(pty.slave())));
}

TEST(Console, LocaleSaysWhetherToDrawUtf8) {
    struct {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        bool utf8;
    } const kCases[] = {
        {nullptr, nullptr, "en_US.UTF-8", true},
        {nullptr, nullptr, "C.utf8", true},
        {nullptr, nullptr, "de_DE.Utf-8", true},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, nullptr, false},
        {"C", nullptr, "en_US.UTF-8", false},   // the first one set wins
        {"", nullptr, "en_US.UTF-8", true},     // an empty one counts as unset
        {nullptr, "en_GB.UTF-8", "C", true},
        {nullptr, "POSIX", "en_GB.UTF-8", false},
    };
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(names[i])) saved[i] = v;
    for (const auto& c : kCases) {
        const char* values[] = {c.lc_all, c.lc_ctype, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        EXPECT_EQ(locale_is_utf8(), c.utf8)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-");
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST(TerminalGuard, FatalSignalGivesTheTerminalBack) {
    enum class Death { kAbort, kRaisedSegv, kRealSegv, kRaisedFpe, kBus };
    struct {
        Death how;
        int signo;
    } const kCases[] = {
        {Death::kAbort, SIGABRT},   {Death::kRaisedSegv, SIGSEGV}, {Death::kRealSegv, SIGSEGV},
        {Death::kRaisedFpe, SIGFPE}, {Death::kBus, SIGBUS},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.signo);
        Pty pty;
        const termios before = modes_of(pty.slave());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            register_terminal_restore(pty.slave(), before, pty.slave());
            termios raw = before;
            cfmakeraw(&raw);
            tcsetattr(pty.slave(), TCSANOW, &raw);
            switch (c.how) {
                case Death::kAbort: std::abort();
                case Death::kRaisedSegv: raise(SIGSEGV); break;
                case Death::kRealSegv: {
                    // a page that may not be touched: the processor faults, no checker does
                    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    *static_cast<volatile int*>(page) = 1;
                    break;
                }
                case Death::kRaisedFpe: raise(SIGFPE); break;
                case Death::kBus: raise(SIGBUS); break;
            }
            _exit(0);  // not reached when the signal kills
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.signo);
        } else {
            // a sanitizer's own handler, chained after ours, reports and exits instead
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        }
        const termios after = modes_of(pty.slave());
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_TRUE(pty.wait_for("\x1b[?25h"));
    }
}

}  // namespace
}  // namespace varnelle
