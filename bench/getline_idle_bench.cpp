// Idle benchmark: the processor time a GETLINE costs while it waits for a caller who types
// nothing (a socketpair line, a headless console, a 10-second time limit), as a share of the
// wall time it waited. An idle node should cost next to nothing: the goal is under 1%.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/input.h"
#include "door/session_state.h"
#include "door/watch.h"
#include "dropfiles/caller_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/door_error.h"
#include "serial/serial.h"

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
    using namespace varnelle;
    constexpr int kWaitSeconds = 10;
    constexpr double kGoalPercent = 1.0;

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        std::perror("socketpair");
        return 1;
    }
    setenv("PORTICO_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
    setenv("PORTICO_TELNET", "0", 1);

    console().start(true);
    const LocalTime now = clock_now();
    caller.user_name = "IDLE CALLER";
    caller.connect_baud = "2400";
    caller.com_port = 1;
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

    try {
        const double cpu_before = cpu_seconds();
        const double wall_before = monotonic_seconds();
        GETLINE(10, kWaitSeconds, 15, 0, 0, "Waiting: ", 11, 0, 1, 1, 1);
        const double wall = monotonic_seconds() - wall_before;
        const double cpu = cpu_seconds() - cpu_before;
        const double percent = wall > 0 ? 100.0 * cpu / wall : 0;
        std::printf("GETLINE idle for %.1f s (answer \"%s\"): processor time %.1f ms, %.3f%% of the wall time "
                    "(goal under %.0f%%): %s\n",
                    wall, session.input_text.c_str(), cpu * 1000, percent, kGoalPercent,
                    percent < kGoalPercent ? "met" : "NOT met");
        serial_close();
        close(sv[0]);
        close(sv[1]);
        return 0;
    } catch (const DoorEnd& end) {
        std::fprintf(stderr, "the door ended during the wait (status %d)\n", end.status);
        return 1;
    }
}
