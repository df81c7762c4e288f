// First-page benchmark: the time from the door's start to its first list page on a link that
// holds every byte 50 ms each way (a relay between the door and a terminal that answers every
// cursor-position request), with PORTICO_CHARSET=auto against cp437 in the same run.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_door.h"
#include "board/board_writer.h"
#include "harness/delay_relay.h"

namespace {

namespace vb = varnelle::board;

constexpr double kOneWaySeconds = 0.05;
constexpr int kRuns = 7;

// Seconds from the door's start to its list prompt, or a negative figure when it never came.
double first_page_seconds(const vb::BoardPaths& paths, const std::string& door) {
    const auto start = std::chrono::steady_clock::now();
    const bench::DoorOnSocket d = bench::start_door_on_socket(door, paths);
    if (d.pid < 0) return -1;
    std::string seen;
    e2e::DelayRelay relay(d.caller_fd, kOneWaySeconds, [&](std::string_view bytes) {
        seen.append(bytes);
        std::string answers;
        // a terminal whose cursor stands at row 1, column 1 whatever it is sent
        for (auto at = bytes.find("\x1b[6n"); at != std::string_view::npos;
             at = bytes.find("\x1b[6n", at + 1))
            answers += "\x1b[1;1R";
        return answers;
    });
    const bool page =
        relay.run_until([&] { return seen.find(" Next Conf: ") != std::string::npos; }, 30);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::kill(d.pid, SIGKILL);
    ::waitpid(d.pid, nullptr, 0);
    ::close(d.caller_fd);
    return page ? seconds : -1;
}

}  // namespace

int main() {
    const std::string door = bench::door_program();
    const std::string dir =
        std::filesystem::temp_directory_path() / ("first_page_bench." + std::to_string(::getpid()));
    vb::Board b;
    b.sysop_level = 100;
    b.users = {vb::User{}, vb::User{}};
    b.drop = vb::HalvicSys{.user_record_number = 2,
                           .user_name = "John Doe",
                           .security_level = 60,
                           .minutes_left = 90,
                           .connect_baud = "38400",
                           .port_baud = "38400"};
    vb::Conference c{.name = "Main Board"};
    for (int i = 1; i <= 20; ++i)
        c.messages.push_back(vb::Message{.number = i,
                                         .from = "Mary Jones",
                                         .to = "All",
                                         .subject = "Subject",
                                         .text = vb::text_of_lines({"Text"})});
    b.conferences = {c};
    vb::BoardPaths paths = vb::write_board(dir, b);

    std::vector<double> times[2];
    const char* settings[2] = {"cp437", "auto"};
    for (int run = 0; run < kRuns; ++run) {
        for (int s = 0; s < 2; ++s) {
            paths.env["PORTICO_CHARSET"] = settings[s];
            const double t = first_page_seconds(paths, door);
            if (t < 0) {
                std::fprintf(stderr, "first_page_bench: no first page with PORTICO_CHARSET=%s\n",
                             settings[s]);
                std::filesystem::remove_all(dir);
                return 1;
            }
            times[s].push_back(t);
        }
    }
    std::filesystem::remove_all(dir);
    const double cp437 = bench::median(times[0]);
    const double automatic = bench::median(times[1]);
    std::printf("first page over a link of %.0f ms each way, median of %d runs:\n",
                kOneWaySeconds * 1000, kRuns);
    std::printf("  PORTICO_CHARSET=cp437  %.3f s  (%.1f round trips)\n", cp437,
                cp437 / (2 * kOneWaySeconds));
    std::printf("  PORTICO_CHARSET=auto   %.3f s  (%.1f round trips)\n", automatic,
                automatic / (2 * kOneWaySeconds));
    std::printf("  auto / cp437           %.2f\n", automatic / cp437);
    return 0;
}
