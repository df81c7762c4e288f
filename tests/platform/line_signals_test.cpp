// Hang-up signals: SIGHUP and SIGTERM are carrier loss on every line, SIGPIPE is ignored. Each
// case runs in a child process, since the flag they set lasts for the process.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/line_common.h"

namespace varnelle {
namespace {

// Exits 0 when the signal was taken as carrier loss and the program lived on.
[[noreturn]] void hang_up_with(int signo) {
    install_line_signals();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::_Exit(10);
    auto line = make_fd_line(fds[0]);
    if (!line->open() || !line->carrier() || hangup_signalled()) std::_Exit(11);
    raise(signo);
    if (!hangup_signalled()) std::_Exit(12);
    if (line->carrier()) std::_Exit(13);
    if (line->write("after the hang-up")) std::_Exit(14);
    std::_Exit(0);
}

TEST(LineSignals, HangUpAndTerminateAreCarrierLoss) {
    for (const int signo : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(signo));
        EXPECT_EXIT(hang_up_with(signo), testing::ExitedWithCode(0), "");
    }
}

TEST(LineSignals, BrokenPipeIsIgnored) {
    EXPECT_EXIT(
        {
            install_line_signals();
            raise(SIGPIPE);
            std::_Exit(hangup_signalled() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace varnelle
