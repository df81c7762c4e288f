// The table of terminals to restore and the emergency path that uses it from a signal
// handler: only tcsetattr, write, sigaction and raise run there.
#include "platform/terminal_guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace varnelle {
namespace {

constexpr int kSlots = 8;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr char kShowCursor[] = "\x1b[0m\x1b[?25h";

struct Slot {
    // 0 free, 1 being written, 2 in use: a handler only reads slots in state 2
    std::atomic<int> state{0};
    int fd = -1;
    int show_cursor_fd = -1;
    termios modes{};
};

Slot g_slots[kSlots];
std::mutex g_register_mutex;  // only for registering; never taken in a handler
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void emergency_handler(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    restore_terminals_now();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
    errno = saved_errno;
    // A fault the processor raised happens again when the handler returns, now going to the
    // previous action with its real context; a signal that was sent has to be sent again.
    if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

void install_once() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa{};
    sa.sa_sigaction = emergency_handler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &sa, &g_previous[i]);
    std::atexit(restore_terminals_now);
}

}  // namespace

bool register_terminal_restore(int fd, const termios& modes, int show_cursor_fd) {
    std::lock_guard lock(g_register_mutex);
    install_once();
    Slot* target = nullptr;
    for (auto& s : g_slots)
        if (s.state.load() == 2 && s.fd == fd) target = &s;
    if (!target)
        for (auto& s : g_slots)
            if (!target && s.state.load() == 0) target = &s;
    if (!target) return false;
    target->state.store(1);
    target->fd = fd;
    target->show_cursor_fd = show_cursor_fd;
    target->modes = modes;
    target->state.store(2);
    return true;
}

void unregister_terminal_restore(int fd) {
    std::lock_guard lock(g_register_mutex);
    for (auto& s : g_slots)
        if (s.state.load() == 2 && s.fd == fd) s.state.store(0);
}

void restore_terminals_now() {
    for (auto& s : g_slots) {
        if (s.state.load() != 2) continue;
        tcsetattr(s.fd, TCSANOW, &s.modes);
        if (s.show_cursor_fd >= 0) {
            ssize_t ignored = write(s.show_cursor_fd, kShowCursor, sizeof kShowCursor - 1);
            (void)ignored;
        }
    }
}

}  // namespace varnelle
