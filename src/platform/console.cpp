// The local console on a Linux terminal: raw mode, drawing the screen model at the terminal's
// size (again after SIGWINCH), reading keys, and handing the terminal to the sysop's shell.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/diagnostics.h"
#include "platform/terminal_guard.h"

namespace varnelle {
namespace {

bool contains_utf8(std::string_view value) {
    std::string lower;
    for (char c : value) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

termios raw_modes(termios t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ISIG off: Ctrl-C is a key for the door, not a signal
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    // reads return at once with what is there: the door polls first
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return t;
}

// Keeps SIGTTOU from stopping the door while it takes its terminal back after the shell.
class IgnoreSignal {
public:
    explicit IgnoreSignal(int sig) : sig_(sig) {
        struct sigaction sa{};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        sigaction(sig_, &sa, &old_);
    }
    ~IgnoreSignal() { sigaction(sig_, &old_, nullptr); }
    IgnoreSignal(const IgnoreSignal&) = delete;
    IgnoreSignal& operator=(const IgnoreSignal&) = delete;

private:
    int sig_;
    struct sigaction old_{};
};

volatile sig_atomic_t g_resized = 0;
// Readable after a resize: a wait that polls it cannot miss a SIGWINCH that came just before it.
int g_resize_pipe[2] = {-1, -1};

extern "C" void on_resize_signal(int) {
    const int saved_errno = errno;
    g_resized = 1;
    const char byte = 1;
    if (g_resize_pipe[1] >= 0) (void)!::write(g_resize_pipe[1], &byte, 1);
    errno = saved_errno;
}

}  // namespace

TerminalSize terminal_size(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {};
    return {.rows = ws.ws_row, .cols = ws.ws_col};
}

std::optional<ScreenFit> screen_fit(TerminalSize size, int cursor_row) {
    if (size.rows < kSmallestTerminal.rows || size.cols < kSmallestTerminal.cols) return std::nullopt;
    ScreenFit fit;
    fit.text_rows = std::min(fit.text_rows, size.rows - 2);
    if (cursor_row > fit.text_rows && cursor_row <= 23) fit.first_text_row = cursor_row - fit.text_rows + 1;
    return fit;
}

std::string small_terminal_note(TerminalSize size) {
    std::string note = "Please make this terminal at least 80 x 24 (it is " + std::to_string(size.cols) +
                       " x " + std::to_string(size.rows) + ")";
    if (size.cols > 0 && note.size() > static_cast<std::size_t>(size.cols)) note.resize(static_cast<std::size_t>(size.cols));
    return note;
}

void watch_resizes() {
    if (g_resize_pipe[0] < 0 && pipe2(g_resize_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_resize_pipe[0] = g_resize_pipe[1] = -1;
    struct sigaction sa{};
    sa.sa_handler = on_resize_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGWINCH, &sa, nullptr);
}

int resize_fd() { return g_resize_pipe[0]; }

bool take_resize() {
    // The pipe first: a signal after this point leaves both the flag and a byte behind.
    char drain[64];
    while (g_resize_pipe[0] >= 0 && ::read(g_resize_pipe[0], drain, sizeof drain) > 0) {
    }
    if (g_resized == 0) return false;
    g_resized = 0;
    return true;
}

void TerminalPicture::resize(TerminalSize size) {
    size_ = size;
    shown_ = Shown::kUnknown;
}

std::string TerminalPicture::update(const ScreenModel& next) {
    const std::optional<ScreenFit> fit = screen_fit(size_, next.cursor_row());
    if (!fit) {
        if (shown_ == Shown::kNote) return {};
        shown_ = Shown::kNote;
        return "\x1b[0m\x1b[H\x1b[2J" + small_terminal_note(size_);
    }
    const bool whole = shown_ != Shown::kPicture || !(*fit == fit_);
    std::string out = screen_draw(whole ? nullptr : &drawn_, next, utf8_, *fit);
    fit_ = *fit;
    drawn_ = next;
    shown_ = Shown::kPicture;
    return out;
}

int TerminalPicture::rows_used() const { return shown_ == Shown::kNote ? 1 : fit_.rows_used(); }

bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return contains_utf8(value);
    }
    return false;
}

Console::~Console() { stop(); }

void Console::start(bool headless) {
    if (headless || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        headless_ = true;
        return;
    }
    start_on(STDIN_FILENO, STDOUT_FILENO, locale_is_utf8());
}

void Console::start_on(int fd_in, int fd_out, bool utf8) {
    stop();
    headless_ = true;
    lost_ = false;
    utf8_ = utf8;
    decoder_ = KeyDecoder{};
    decoder_.set_utf8(utf8);
    picture_ = TerminalPicture{};
    picture_.set_utf8(utf8);
    if (!isatty(fd_in) || tcgetattr(fd_in, &saved_) != 0) return;
    in_fd_ = fd_in;
    out_fd_ = fd_out;
    watch_resizes();
    take_resize();  // a resize before this start is measured now
    picture_.resize(measure());
    register_terminal_restore(in_fd_, saved_, out_fd_);
    if (!set_modes(raw_modes(saved_))) {
        unregister_terminal_restore(in_fd_);
        return;
    }
    raw_ = true;
    headless_ = false;
    // diagnostics written to this terminal meanwhile would tear the picture: they wait
    if (diagnostics_stderr_is_line(in_fd_) || diagnostics_stderr_is_line(out_fd_)) diagnostics_hold_stderr(true);
    redraw();
}

void Console::stop() {
    if (!raw_) return;
    // leave the sysop's shell prompt below the door's last picture
    write_terminal("\x1b[0m\x1b[?25h\x1b[" + std::to_string(picture_.rows_used()) + ";1H\r\n");
    set_modes(saved_);
    unregister_terminal_restore(in_fd_);
    raw_ = false;
    headless_ = true;
    picture_.invalidate();
    diagnostics_hold_stderr(false);
}

TerminalSize Console::measure() const { return terminal_size(isatty(out_fd_) ? out_fd_ : in_fd_); }

bool Console::set_modes(const termios& modes) {
    IgnoreSignal ttou(SIGTTOU);
    int rc;
    do rc = tcsetattr(in_fd_, TCSANOW, &modes);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void Console::write(std::string_view bytes) {
    model_.feed(bytes);
    flush();
}

void Console::flush() {
    if (headless_) return;
    if (take_resize()) picture_.resize(measure());
    const std::string out = picture_.update(model_);
    if (!out.empty()) write_terminal(out);
}

void Console::redraw() {
    picture_.invalidate();
    flush();
}

void Console::follow_resize() {
    if (headless_ || !take_resize()) return;
    picture_.resize(measure());
    flush();
}

void Console::beep() {
    if (!headless_) write_terminal("\a");
}

void Console::write_terminal(std::string_view bytes) {
    while (!bytes.empty() && out_fd_ >= 0) {
        const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{out_fd_, POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) return;  // a terminal that takes nothing for a second
        } else {
            lose_terminal();
            return;
        }
    }
}

void Console::lose_terminal() {
    if (raw_) {
        set_modes(saved_);  // may fail on a terminal that has gone; nothing else to do then
        unregister_terminal_restore(in_fd_);
    }
    raw_ = false;
    headless_ = true;
    lost_ = true;
    picture_.invalidate();
    decoder_ = KeyDecoder{};
    diagnostics_hold_stderr(false);
}

int Console::poll_fd() const { return headless_ ? -1 : in_fd_; }

std::vector<int> Console::read_keys() {
    follow_resize();
    std::vector<int> keys;
    // a bound on one call, so a flood of input cannot hold the door here
    for (int round = 0; round < 16 && !headless_; ++round) {
        pollfd p{in_fd_, POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (!(p.revents & POLLIN)) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) lose_terminal();
            break;
        }
        unsigned char buf[256];
        const ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {  // readable yet nothing: the terminal hung up
            lose_terminal();
            break;
        }
        for (ssize_t i = 0; i < n; ++i)
            for (int k : decoder_.feed(buf[i])) keys.push_back(k);
        if (static_cast<std::size_t>(n) < sizeof buf) break;
    }
    return keys;
}

std::vector<int> Console::key_timeout() { return decoder_.timeout(); }

int Console::run_shell(const std::string& command) {
    if (headless_ || command.empty()) return -1;
    write_terminal("\x1b[0m\x1b[H\x1b[2J\x1b[?25h");
    set_modes(saved_);

    // While the program runs, the keyboard's signals belong to it, not to the door.
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    const pid_t pid = fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM, SIGTTOU, SIGTTIN, SIGTSTP, SIGCHLD})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (in_fd_ != STDIN_FILENO) dup2(in_fd_, STDIN_FILENO);
        if (out_fd_ != STDOUT_FILENO) dup2(out_fd_, STDOUT_FILENO);
        dup2(out_fd_, STDERR_FILENO);
        execlp(command.c_str(), command.c_str(), static_cast<char*>(nullptr));
        const char msg[] = "cannot run the shell: ";
        ssize_t ignored = ::write(STDERR_FILENO, msg, sizeof msg - 1);
        ignored = ::write(STDERR_FILENO, command.data(), command.size());
        ignored = ::write(STDERR_FILENO, "\r\n", 2);
        (void)ignored;
        _exit(127);
    }
    int result = -1;
    if (pid > 0) {
        int status = 0;
        pid_t done;
        do done = waitpid(pid, &status, 0);
        while (done < 0 && errno == EINTR);
        if (done == pid)
            result = WIFEXITED(status) ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : -1;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);

    {
        // a job-control shell may have left another process group in the foreground
        IgnoreSignal ttou(SIGTTOU);
        if (tcgetpgrp(in_fd_) != getpgrp()) tcsetpgrp(in_fd_, getpgrp());
    }
    // the modes given back at the end stay the ones the door found at its start
    if (!set_modes(raw_modes(saved_))) {
        lose_terminal();
        return result;
    }
    picture_.resize(measure());  // the terminal may have been resized meanwhile
    redraw();
    return result;
}

Console& console() {
    static Console instance;
    return instance;
}

}  // namespace varnelle
