// Conference entry benchmark: the door started on a board as a host starts it, timed on the
// caller's raw bytes from its start to the list prompt's last byte, for a large conference
// less the same for a one-message conference, against a plain 1 MiB-block read of the large
// header file in the same run; and the door's peak private memory (RssAnon) on conferences
// of many distinct subjects.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_door.h"
#include "plain_read.h"
#include "board/board_writer.h"

namespace {

namespace board = varnelle::board;
using Clock = std::chrono::steady_clock;

constexpr double kRatioTarget = 1.5;
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr int kTimedRounds = 9;   // each figure is the median of this many rounds
constexpr int kMemoryRounds = 3;  // each peak is the highest of this many runs
constexpr double kDoorTimeout = 120;  // seconds a door may take to show its list prompt
// The end of the list prompt as it reaches the caller (the text after its last colour change).

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "entry_bench: %s\n", what.c_str());
    std::exit(1);
}

// A board whose conference 1 holds `headers` messages with `subjects` distinct subjects (one
// in ten private, to others than the caller), entered by a remote caller below sysop level.
board::BoardPaths write_bench_board(const std::string& root, std::int64_t headers, std::int64_t subjects) {
    board::Board b;
    b.drive = 'H';  // host paths on drive H, mapped to the board's directory
    b.sysop_level = 100;
    b.users = {board::User{}, board::User{}};
    b.drop = board::HalvicSys{.user_record_number = 2, .user_name = "John Doe", .security_level = 60,
                              .minutes_left = 90, .connect_baud = "38400", .port_baud = "38400"};
    b.conferences = {board::Conference{.name = "Bench", .total = static_cast<std::int32_t>(headers)}};
    const board::BoardPaths paths = board::write_board(root, b);
    {
        board::MessageBaseWriter writer(paths.header_file(1), paths.text_file(1));
        board::Message m;
        m.to = "All";
        for (std::int64_t n = 1; n <= headers; ++n) {
            m.number = static_cast<std::int32_t>(n);
            m.from = "Writer " + std::to_string(n % 977);
            m.subject = "A subject of a thread, number " + std::to_string((n * 7919) % subjects);
            m.flags = (n % 10 == 0) ? board::kPrivateMsg : 0;
            writer.add(m);
        }
        writer.close();
    }
    // on disk before any timing, so that the write-back of a fresh large file does not run
    // beside the measurements
    for (const std::string& path : {paths.header_file(1), paths.text_file(1)}) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd == -1 || ::fsync(fd) != 0) fail("cannot sync " + path);
        ::close(fd);
    }
    return paths;
}

// The door's anonymous memory now, in bytes (0 when it is gone).
std::size_t rss_anon(pid_t pid) { return static_cast<std::size_t>(bench::rss_anon_kib(pid)) * 1024; }

struct DoorRun {
    double wall_s = 0;          // start to the list prompt's last byte
    double cpu_s = 0;           // the door's processor time, user and system, to its exit
    std::size_t peak_anon = 0;  // highest RssAnon seen (sampled about every millisecond)
};

// Starts the door for the board's caller (the line on a socket, the console headless),
// answers its terminal probe, waits for the list prompt, then quits at it.
DoorRun run_door(const std::string& door, const board::BoardPaths& paths, bool sample_memory) {
    const auto t0 = Clock::now();
    const bench::DoorOnSocket started = bench::start_door_on_socket(door, paths);
    if (started.pid == -1) fail("cannot start the door");
    const pid_t pid = started.pid;
    const int fd = started.caller_fd;
    DoorRun run;
    const std::string why =
        bench::read_to_list_prompt(fd, kDoorTimeout, sample_memory ? 1 : 1000, [&] {
            if (sample_memory) run.peak_anon = std::max(run.peak_anon, rss_anon(pid));
        });
    if (!why.empty()) fail(why);
    run.wall_s = seconds_since(t0);
    if (sample_memory) run.peak_anon = std::max(run.peak_anon, rss_anon(pid));
    if (!bench::quit_at_list_prompt(fd)) fail("write");
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid) fail("wait4");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the door did not end in order");
    run.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    // `entry_bench HEADERS SUBJECTS` runs that one timed case alone (for trying a change).
    const bool one_case = argc == 3;
    const std::string door = bench::door_program();
    if (::access(door.c_str(), X_OK) != 0) fail(door + " is not built");
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnelle-entry-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    const std::string root = tmpl;

    const board::BoardPaths one = write_bench_board(root + "/one", 1, 1);
    bool all_met = true;

    std::printf("Conference entry end to end: the door's start to the list prompt's last byte on the caller's\n"
                "line, for the large conference less the same for a one-message conference, against a plain\n"
                "read of the large header file in 1 MiB blocks; big and small runs alternate, medians of %d\n"
                "rounds. ratio = median over the rounds of (entry - one-message entry) / read.\n"
                "cpu = the door's processor time to its exit. Target: ratio <= %.1f.\n\n",
                kTimedRounds, kRatioTarget);
    std::printf("%-9s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-7s %s\n", "headers", "subjects", "read ms", "entry ms",
                "one ms", "extra ms", "cpu ms", "one cpu", "ratio", "target");
    struct TimedCase {
        std::int64_t headers, subjects;
    };
    std::vector<TimedCase> timed = {{100'000, 50'000}, {1'000'000, 500'000}};
    if (one_case) timed = {{std::atoll(argv[1]), std::atoll(argv[2])}};
    for (const auto& c : timed) {
        const std::string dir = root + "/" + std::to_string(c.headers);
        const board::BoardPaths big = write_bench_board(dir, c.headers, c.subjects);
        bench::plain_read(big.header_file(1), kReadBlock);  // every measurement starts from a warm page cache
        run_door(door, big, false);
        run_door(door, one, false);
        std::vector<double> reads, bigs, ones, big_cpu, one_cpu, ratios;
        for (int round = 0; round < kTimedRounds; ++round) {
            reads.push_back(bench::plain_read(big.header_file(1), kReadBlock));
            DoorRun b, s;
            if (round % 2 == 0) {
                b = run_door(door, big, false);
                s = run_door(door, one, false);
            } else {
                s = run_door(door, one, false);
                b = run_door(door, big, false);
            }
            bigs.push_back(b.wall_s);
            ones.push_back(s.wall_s);
            big_cpu.push_back(b.cpu_s);
            one_cpu.push_back(s.cpu_s);
            ratios.push_back((b.wall_s - s.wall_s) / reads.back());
        }
        const double ratio = bench::median(ratios);
        const bool met = ratio <= kRatioTarget;
        all_met = all_met && met;
        std::printf("%-9lld %-9lld %-9.2f %-9.2f %-9.2f %-9.2f %-9.2f %-9.2f %-7.2f %s\n",
                    static_cast<long long>(c.headers), static_cast<long long>(c.subjects), bench::median(reads) * 1e3,
                    bench::median(bigs) * 1e3, bench::median(ones) * 1e3, (bench::median(bigs) - bench::median(ones)) * 1e3,
                    bench::median(big_cpu) * 1e3, bench::median(one_cpu) * 1e3, ratio, met ? "met" : "MISSED");
        std::filesystem::remove_all(dir);
    }

    if (one_case) {
        std::filesystem::remove_all(root);
        return 0;
    }
    std::printf("\nPeak private memory of the door entering a conference of distinct subjects: its RssAnon\n"
                "(heap and private mappings; not the work files' shared pages), sampled about every\n"
                "millisecond, highest of %d runs.\n\n",
                kMemoryRounds);
    std::printf("%-9s %-9s %-9s %-11s %-11s %s\n", "headers", "subjects", "entry ms", "peak MiB", "limit MiB",
                "target");
    const struct {
        std::int64_t headers, subjects;
        double limit_mib;
    } kMemory[] = {{1'000'000, 1'000'000, 32}, {4'000'000, 2'000'000, 64}};
    for (const auto& c : kMemory) {
        const std::string dir = root + "/" + std::to_string(c.headers) + "m";
        const board::BoardPaths big = write_bench_board(dir, c.headers, c.subjects);
        bench::plain_read(big.header_file(1), kReadBlock);
        std::size_t peak = 0;
        std::vector<double> walls;
        for (int round = 0; round < kMemoryRounds; ++round) {
            const DoorRun r = run_door(door, big, true);
            peak = std::max(peak, r.peak_anon);
            walls.push_back(r.wall_s);
        }
        const double mib = static_cast<double>(peak) / (1024.0 * 1024.0);
        const bool met = mib <= c.limit_mib;
        all_met = all_met && met;
        std::printf("%-9lld %-9lld %-9.1f %-11.1f %-11.0f %s\n", static_cast<long long>(c.headers),
                    static_cast<long long>(c.subjects), bench::median(walls) * 1e3, mib, c.limit_mib,
                    met ? "met" : "MISSED");
        std::filesystem::remove_all(dir);
    }
    std::printf("\nRESULT: %s\n", all_met ? "every target met" : "a target MISSED (see the rows)");
    std::filesystem::remove_all(root);
    return 0;
}
