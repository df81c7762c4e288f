// Linked-entry benchmark: the door's start to its list prompt on the caller's line for a
// linked JAM conference of 100,000 messages less the same for a linked conference of one
// message, against a plain read of the large base's .JDX and .JHR in the same run; and the
// door's peak private memory there beside that on a host conference of the same size.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_door.h"
#include "board/board_writer.h"
#include "import/jam_writer.h"
#include "plain_read.h"

namespace {

namespace board = varnelle::board;
namespace jam = varnelle::jam;
using Clock = std::chrono::steady_clock;

constexpr double kRatioTarget = 2.0;
constexpr std::int64_t kMessages = 100'000;
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr int kTimedRounds = 15;  // each figure is the median of this many rounds
constexpr int kMemoryRounds = 3;  // each peak is the highest of this many runs
constexpr double kDoorTimeout = 120;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "linked_entry_bench: %s\n", what.c_str());
    std::exit(1);
}

void sync_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1 || ::fsync(fd) != 0) fail("cannot sync " + path);
    ::close(fd);
}

// A board whose conference 1 is entered by a remote caller below sysop level: linked to a JAM
// base of `messages` echomail messages (`linked`), or a host conference holding as many.
board::BoardPaths write_bench_board(const std::string& root, std::int64_t messages, bool linked) {
    board::Board b;
    b.drive = 'H';
    b.sysop_level = 100;
    b.users = {board::User{}, board::User{}};
    b.drop = board::HalvicSys{.user_record_number = 2,
                              .user_name = "John Doe",
                              .security_level = 60,
                              .minutes_left = 90,
                              .connect_baud = "38400",
                              .port_baud = "38400"};
    b.conferences = {
        board::Conference{.name = "Bench", .total = static_cast<std::int32_t>(messages)}};
    const board::BoardPaths paths = board::write_board(root, b);
    if (!linked) {
        board::MessageBaseWriter writer(paths.header_file(1), paths.text_file(1));
        board::Message m;
        m.to = "All";
        for (std::int64_t n = 1; n <= messages; ++n) {
            m.number = static_cast<std::int32_t>(n);
            m.from = "Writer " + std::to_string(n % 300);
            m.subject = "Thread " + std::to_string(n % 2000);
            m.text =
                "Message " + std::to_string(n) + " of the benchmark, a line of ordinary length.\r";
            writer.add(m);
        }
        writer.close();
        sync_file(paths.header_file(1));
        sync_file(paths.text_file(1));
        return paths;
    }
    const std::string base = root + "/echo";
    jam::BaseWriter w(base);
    for (std::int64_t i = 1; i <= messages; ++i) {
        jam::WriteMessage m;
        m.from = "Writer " + std::to_string(i % 300);
        m.to = "All";
        m.subject = "Thread " + std::to_string(i % 2000);
        m.subfields = {{4, "2:200/2 " + std::to_string(i)}, {2000, "CHRS: CP437 2"}};
        m.text = "Message " + std::to_string(i) +
                 " of the benchmark, a line of ordinary length for echomail text.\r"
                 "--- Bench 1.0\r * Origin: The benchmark point (2:200/2)\rSEEN-BY: 200/1 2 "
                 "3\r\x01PATH: 200/2\r";
        w.add(m);
    }
    w.close();
    const std::string link =
        std::filesystem::path(paths.header_file(1)).parent_path() / "M0001.JAM";
    std::ofstream(link, std::ios::binary) << base << "\r\n\r\n\r\n";
    for (const char* ext : {".jhr", ".jdx", ".jdt"}) sync_file(base + ext);
    return paths;
}

std::string base_of(const std::string& root) { return root + "/echo"; }

struct DoorRun {
    double wall_s = 0;
    std::size_t peak_anon = 0;
};

// The door started for the board's caller, its probes answered, until its list prompt; then Q.
DoorRun run_door(const std::string& door, const board::BoardPaths& paths, bool sample_memory) {
    const auto t0 = Clock::now();
    const bench::DoorOnSocket started = bench::start_door_on_socket(door, paths);
    if (started.pid == -1) fail("cannot start the door");
    const int fd = started.caller_fd;
    DoorRun run;
    const std::string why =
        bench::read_to_list_prompt(fd, kDoorTimeout, sample_memory ? 1 : 1000, [&] {
            if (sample_memory)
                run.peak_anon = std::max(
                    run.peak_anon, static_cast<std::size_t>(bench::rss_anon_kib(started.pid)) * 1024);
        });
    if (!why.empty()) fail(why);
    run.wall_s = seconds_since(t0);
    if (!bench::quit_at_list_prompt(fd)) fail("write");
    int status = 0;
    if (::waitpid(started.pid, &status, 0) != started.pid) fail("waitpid");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the door did not end in order");
    return run;
}

double plain_read_base(const std::string& base) {
    return bench::plain_read(base + ".jdx", kReadBlock) +
           bench::plain_read(base + ".jhr", kReadBlock);
}

}  // namespace

int main() {
    const std::string door = bench::door_program();
    if (::access(door.c_str(), X_OK) != 0) fail(door + " is not built");
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/varnelle-linked-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    const std::string root = tmpl;

    const board::BoardPaths one = write_bench_board(root + "/one", 1, true);
    const board::BoardPaths big = write_bench_board(root + "/big", kMessages, true);
    const std::string big_base = base_of(root + "/big");
    plain_read_base(big_base);
    run_door(door, big, false);
    run_door(door, one, false);

    std::printf(
        "Linked conference entry end to end: the door's start to the list prompt's last byte on "
        "the\n"
        "caller's line, for a linked JAM conference of %lld messages less the same for a linked\n"
        "conference of one, against a plain read of the large base's .JDX and .JHR in 1 MiB "
        "blocks;\n"
        "big and small runs alternate, medians of %d rounds. Target: ratio <= %.1f.\n\n",
        static_cast<long long>(kMessages), kTimedRounds, kRatioTarget);
    std::vector<double> reads, bigs, ones, ratios;
    for (int round = 0; round < kTimedRounds; ++round) {
        reads.push_back(plain_read_base(big_base));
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
        ratios.push_back((b.wall_s - s.wall_s) / reads.back());
    }
    const double ratio = bench::median(ratios);
    const bool ratio_met = ratio <= kRatioTarget;
    std::printf("%-9s %-9s %-9s %-9s %-9s %-7s %s\n", "messages", "read ms", "entry ms", "one ms",
                "extra ms", "ratio", "target");
    std::printf("%-9lld %-9.2f %-9.2f %-9.2f %-9.2f %-7.2f %s\n", static_cast<long long>(kMessages),
                bench::median(reads) * 1e3, bench::median(bigs) * 1e3, bench::median(ones) * 1e3,
                (bench::median(bigs) - bench::median(ones)) * 1e3, ratio,
                ratio_met ? "met" : "MISSED");

    // Memory: the linked conference against a host conference of as many messages.
    const board::BoardPaths host = write_bench_board(root + "/host", kMessages, false);
    std::size_t linked_peak = 0, host_peak = 0;
    for (int round = 0; round < kMemoryRounds; ++round) {
        linked_peak = std::max(linked_peak, run_door(door, big, true).peak_anon);
        host_peak = std::max(host_peak, run_door(door, host, true).peak_anon);
    }
    const double linked_mib = static_cast<double>(linked_peak) / (1024.0 * 1024.0);
    const double host_mib = static_cast<double>(host_peak) / (1024.0 * 1024.0);
    // within the host conference's bound: at most its peak and a mebibyte of slack
    const bool memory_met = linked_mib <= host_mib + 1.0;
    std::printf(
        "\nPeak private memory (RssAnon, sampled about every millisecond, highest of %d runs):\n"
        "linked %.1f MiB, host conference of as many messages %.1f MiB: %s\n",
        kMemoryRounds, linked_mib, host_mib, memory_met ? "met" : "MISSED");
    std::printf("\nRESULT: %s\n",
                ratio_met && memory_met ? "every target met" : "a target MISSED (see the rows)");
    std::filesystem::remove_all(root);
    return 0;
}
