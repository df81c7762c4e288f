// Hang-up signals: a BBS ending a door whose caller hung up sends SIGHUP, then SIGTERM; either
// means carrier loss, and the door ends through its carrier-loss handler. SIGPIPE is ignored
// so that a write to a closed peer is an error return, not the end of the program.
#include <signal.h>

#include "platform/line.h"

namespace varnelle {
namespace {

volatile sig_atomic_t g_hangup = 0;

extern "C" void on_hangup_signal(int) { g_hangup = 1; }

}  // namespace

void install_line_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_hangup_signal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a poll waiting for the caller returns at once with EINTR.
    sa.sa_flags = 0;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool hangup_signalled() { return g_hangup != 0; }

}  // namespace varnelle
