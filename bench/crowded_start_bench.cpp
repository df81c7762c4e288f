// Start-up in a crowded directory: the door's start to the list prompt's last byte on the
// caller's line, for a board that lies in a directory of 12,000 entries (its drop file named
// by its Linux path, which the door takes in upper case), against the same board in a
// directory of its own, in the same run.
#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_door.h"
#include "board/board_writer.h"

namespace {

namespace board = varnelle::board;
using Clock = std::chrono::steady_clock;

constexpr int kCrowd = 12'000;     // entries beside the crowded board
constexpr int kRounds = 15;        // each figure is the median of this many rounds
constexpr double kRatioTarget = 1.5;
constexpr double kDoorTimeout = 60;  // seconds a door may take to show its list prompt

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "crowded_start_bench: %s\n", what.c_str());
    std::exit(1);
}

// A one-message board in `parent`/board with this machine's paths, `crowd` files beside it,
// its drop file halvic.sys; configuration line 1 names it by its Linux path, which the door
// takes in upper case, so that every component is matched without regard to case.
board::BoardPaths write_bench_board(const std::string& parent, int crowd) {
    board::Board b;
    b.drive = 0;
    b.drop_name = "halvic.sys";
    b.users = {board::User{}, board::User{}};
    b.drop = board::HalvicSys{.user_record_number = 2, .user_name = "John Doe", .security_level = 60,
                              .minutes_left = 90, .connect_baud = "38400", .port_baud = "38400"};
    b.conferences = {board::Conference{.name = "Bench", .messages = {board::Message{.number = 1}}}};
    const board::BoardPaths paths = board::write_board(parent + "/board", b);
    for (int i = 0; i < crowd; ++i) std::ofstream(parent + "/file" + std::to_string(i) + ".dat");
    return paths;
}

// Seconds for one plain read of a directory's names.
double read_directory(const std::string& dir) {
    const auto t0 = Clock::now();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) fail("cannot read " + dir);
    std::size_t names = 0;
    while (::readdir(d) != nullptr) ++names;
    ::closedir(d);
    if (names < kCrowd) fail(dir + " is not crowded");
    return seconds_since(t0);
}

// Seconds from the door's start to its list prompt, its terminal probe answered at once.
double run_door(const std::string& door, const board::BoardPaths& paths) {
    const auto t0 = Clock::now();
    const bench::DoorOnSocket started = bench::start_door_on_socket(door, paths);
    if (started.pid == -1) fail("cannot start the door");
    const int fd = started.caller_fd;
    const std::string why = bench::read_to_list_prompt(fd, kDoorTimeout, 1000);
    if (!why.empty()) fail(why);
    const double seconds = seconds_since(t0);
    if (!bench::quit_at_list_prompt(fd)) fail("write");
    int status = 0;
    if (::waitpid(started.pid, &status, 0) != started.pid) fail("waitpid");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the door did not end in order");
    return seconds;
}

}  // namespace

int main() {
    const std::string door = bench::door_program();
    if (::access(door.c_str(), X_OK) != 0) fail(door + " is not built");
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnelle-crowded-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    const std::string root = tmpl;
    const board::BoardPaths sparse = write_bench_board(root + "/sparse", 0);
    const board::BoardPaths crowded = write_bench_board(root + "/crowded", kCrowd);

    run_door(door, sparse);
    run_door(door, crowded);
    std::vector<double> reads, sparse_s, crowded_s, ratios;
    for (int round = 0; round < kRounds; ++round) {
        reads.push_back(read_directory(root + "/crowded"));
        double s, c;
        if (round % 2 == 0) {
            s = run_door(door, sparse);
            c = run_door(door, crowded);
        } else {
            c = run_door(door, crowded);
            s = run_door(door, sparse);
        }
        sparse_s.push_back(s);
        crowded_s.push_back(c);
        ratios.push_back((c - s) / reads.back());
    }
    const double ratio = bench::median(ratios);
    const bool met = ratio <= kRatioTarget;
    std::printf("Start in a crowded directory: the door's start to its list prompt, for a board in a directory\n"
                "of %d entries against one alone, its drop file named in upper case by the door and in lower\n"
                "case on disk, against a plain read of the crowded directory's names in the same round;\n"
                "medians of %d alternating rounds. ratio = median of (crowded - alone) / read: the door's\n"
                "reads of the crowded directory per start. Target: ratio <= %.1f.\n\n",
                kCrowd, kRounds, kRatioTarget);
    std::printf("%-9s %-9s %-10s %-9s %-7s %s\n", "read ms", "alone ms", "crowded ms", "extra ms", "ratio", "target");
    std::printf("%-9.2f %-9.2f %-10.2f %-9.2f %-7.2f %s\n", bench::median(reads) * 1e3, bench::median(sparse_s) * 1e3,
                bench::median(crowded_s) * 1e3,
                (bench::median(crowded_s) - bench::median(sparse_s)) * 1e3, ratio, met ? "met" : "MISSED");
    std::printf("\nRESULT: %s\n", met ? "every target met" : "a target MISSED (see the row)");
    std::filesystem::remove_all(root);
    return 0;
}
