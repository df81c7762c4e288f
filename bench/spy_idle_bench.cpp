// Spy benchmark: the processor time an idle GETLINE costs with one node spy attached (a child
// process reading everything the door sends and sending the keep-alive as the client does),
// against the same node without a spy, measured one after the other in the same run. An
// attached spy should add next to nothing.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "door/input.h"
#include "door/session_state.h"
#include "door/spy.h"
#include "door/watch.h"
#include "dropfiles/caller_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/door_error.h"
#include "platform/spy_protocol.h"
#include "serial/serial.h"

namespace {

using namespace varnelle;

constexpr int kWaitSeconds = 10;

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Idle {
    double wall;
    double cpu;
};

Idle idle_getline() {
    const double cpu_before = cpu_seconds();
    const double wall_before = monotonic_seconds();
    GETLINE(10, kWaitSeconds, 15, 0, 0, "Waiting: ", 11, 0, 1, 1, 1);
    return {monotonic_seconds() - wall_before, cpu_seconds() - cpu_before};
}

// A spy that connects, reads until the door closes and sends its keep-alive every
// kSpyKeepAliveSeconds; it exits 0 when the door told it the visit ended (it was never
// dropped). The process id, or -1.
pid_t start_spy(const std::string& path) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(1);
    const std::string keep_alive = spy_key_frame(kSpyKeepAliveKey);
    SpyScreenReader reader;
    ScreenModel screen;
    char buf[16384];
    for (;;) {
        (void)send(fd, keep_alive.data(), keep_alive.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        for (double due = monotonic_seconds() + kSpyKeepAliveSeconds; monotonic_seconds() < due;) {
            if (poll(&p, 1, static_cast<int>((due - monotonic_seconds()) * 1000) + 1) <= 0) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) _exit(reader.state() == SpyScreenReader::State::kEnded ? 0 : 2);
            reader.feed(std::string_view(buf, static_cast<std::size_t>(n)), screen);
        }
    }
}

}  // namespace

int main() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        return 1;
    }
    setenv("PORTICO_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    setenv("PORTICO_TELNET", "0", 1);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnelle-spy-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }

    console().start(true);
    const LocalTime now = clock_now();
    caller.user_name = "IDLE CALLER";
    caller.connect_baud = "2400";
    caller.com_port = 1;
    caller.node = 1;
    caller.screen_display = -1;
    caller.ansi = -1;
    caller.colour = -1;
    caller.minutes_left_at_start = 999;
    caller.minutes_left = 999;
    caller.door_start_minute = static_cast<std::int16_t>(minute_of_day(now));
    caller.logon_minute = caller.door_start_minute;
    int status = 0;
    serial_open(1, status, 0, 0, 0, 3, false);
    serial_set_carrier_handler(&CARRIERLOST);
    serial_enable_carrier_event(true);

    int result = 0;
    try {
        spy_start(dir);
        if (!spy_listening()) throw DoorEnd{1};
        const Idle alone = idle_getline();
        const pid_t spy = start_spy(dir + "/varnelle.spy");
        const Idle watched = idle_getline();
        spy_end_visit();
        int spy_status = 0;
        waitpid(spy, &spy_status, 0);
        const double ratio = alone.cpu > 0 ? watched.cpu / alone.cpu : 0;
        std::printf("idle GETLINE without a spy: %.1f s, processor time %.2f ms (%.3f%% of the wall time)\n",
                    alone.wall, alone.cpu * 1000, 100.0 * alone.cpu / alone.wall);
        std::printf("idle GETLINE with one spy:  %.1f s, processor time %.2f ms (%.3f%% of the wall time)\n",
                    watched.wall, watched.cpu * 1000, 100.0 * watched.cpu / watched.wall);
        std::printf("with a spy / without: %.2f (the spy %s)\n", ratio,
                    WIFEXITED(spy_status) && WEXITSTATUS(spy_status) == 0 ? "read to the end" : "FAILED: dropped");
    } catch (const DoorEnd& end) {
        std::fprintf(stderr, "the door ended during the wait (status %d)\n", end.status);
        result = 1;
    }
    serial_close();
    close(sv[0]);
    close(sv[1]);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}
