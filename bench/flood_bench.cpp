// Flood benchmark: the door's processor time for 2 MiB (and 16 MiB) of keys that are no command,
// typed at the list prompt as fast as the line takes them and followed by "R", against the
// processor time of reading the same bytes off a socket in the same run; and the door's memory
// before and after the flood.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

constexpr std::size_t kFloodBytes = std::size_t{2} << 20;  // the smaller of the two floods
constexpr std::size_t kReadChunk = 4096;  // the size of the door's own reads from its line
constexpr int kRounds = 5;                 // each figure is the median of this many rounds
constexpr double kTimeout = 120;           // seconds any one wait of a round may take
constexpr double kRatioTarget = 10;
constexpr std::string_view kPromptEnd = "Next Conf: ";
constexpr std::string_view kAnswer = "ew, Number ";  // the caller has colour: "[" comes in its own

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "flood_bench: %s\n", what.c_str());
    std::exit(1);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Bytes that at the list prompt are ignored or only draw the page again: every byte but the
// command letters, the page keys, ENTER, backspace and ESC. A fixed pseudo-random sequence.
std::string junk(std::size_t size) {
    const std::string_view commands = "CcMmRrTtHhQqGgNnSs<>+-";
    std::string out;
    out.reserve(size);
    std::uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245U + 12345U;
        const auto b = static_cast<unsigned char>(x >> 16);
        if (b == '\r' || b == '\b' || b == 127 || b == 27 || commands.find(static_cast<char>(b)) != std::string_view::npos)
            continue;
        out += static_cast<char>(b);
    }
    return out;
}

// A process's processor time so far, in seconds (the scheduler's own count, in nanoseconds).
double cpu_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (!(in >> ns)) fail("cannot read the door's processor time");
    return static_cast<double>(ns) / 1e9;
}

double thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The caller's side of the line: writes what is given while reading all the door sends, so
// that neither side blocks the other.
class CallerSide {
public:
    explicit CallerSide(int fd) : fd_(fd) {}
    // Writes `bytes` whole.
    void send(std::string_view bytes) {
        const auto t0 = Clock::now();
        while (!bytes.empty()) {
            if (seconds_since(t0) > kTimeout) fail("the door takes no input");
            pollfd p{.fd = fd_, .events = POLLIN | POLLOUT, .revents = 0};
            ::poll(&p, 1, 1000);
            if (p.revents & POLLIN) take();
            if (p.revents & POLLOUT) {
                const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            if (p.revents & (POLLHUP | POLLERR)) fail("the door hung up");
        }
    }
    // Reads until `text` has come after the mark.
    void wait_for(std::string_view text) {
        const auto t0 = Clock::now();
        while (got_.find(text, mark_) == std::string::npos) {
            if (seconds_since(t0) > kTimeout) fail("no \"" + std::string(text) + "\" within the time-out");
            pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&p, 1, 1000) > 0 && !take()) fail("the door ended early");
            // every cursor-position question of the terminal probe gets its answer: the test
            // character moves the cursor three columns, as on a terminal that reads CP437
            for (auto at = got_.find("\x1b[6n", probed_); at != std::string::npos; at = got_.find("\x1b[6n", probed_)) {
                probed_ = at + 4;
                send(++answers_ == 1 ? "\x1b[1;1R" : "\x1b[1;4R");
            }
        }
    }
    void mark() { mark_ = got_.size(); }
    std::size_t received() const { return total_; }

private:
    bool take() {
        char buf[65536];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        total_ += static_cast<std::size_t>(n);
        // only the tail is kept: the texts looked for are short
        got_.append(buf, static_cast<std::size_t>(n));
        if (got_.size() > 1 << 20) {
            const std::size_t drop = got_.size() - 4096;
            got_.erase(0, drop);
            mark_ = mark_ > drop ? mark_ - drop : 0;
            probed_ = probed_ > drop ? probed_ - drop : 0;
        }
        return true;
    }
    int fd_;
    std::string got_;
    std::size_t mark_ = 0;
    std::size_t total_ = 0;
    int answers_ = 0;
    std::size_t probed_ = 0;  // the terminal probe's questions before this are answered
};

struct FloodRun {
    double cpu_s = 0;      // the door's processor time from before the flood to the answer
    double answer_s = 0;   // wall time from the flood's last byte to the answer
    long anon_before = 0;  // KiB at the list prompt
    long anon_after = 0;   // KiB once the answer has come
    std::size_t sent_back = 0;  // bytes the door sent the caller meanwhile
};

FloodRun flood_door(const std::string& door, const board::BoardPaths& paths, const std::string& keys) {
    const bench::DoorOnSocket started = bench::start_door_on_socket(door, paths);
    if (started.pid == -1) fail("cannot start the door");
    const pid_t pid = started.pid;
    CallerSide caller(started.caller_fd);
    caller.wait_for(kPromptEnd);

    FloodRun run;
    run.anon_before = bench::rss_anon_kib(pid);
    const std::size_t received_before = caller.received();
    const double cpu_before = cpu_of(pid);
    caller.mark();
    caller.send(keys);
    const auto flood_end = Clock::now();
    caller.send("R");
    caller.wait_for(kAnswer);
    run.answer_s = seconds_since(flood_end);
    run.cpu_s = cpu_of(pid) - cpu_before;
    run.anon_after = bench::rss_anon_kib(pid);
    run.sent_back = caller.received() - received_before;

    ::close(started.caller_fd);  // the caller hangs up; the door ends through its carrier loss
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) fail("waitpid");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the door did not end in order");
    return run;
}

// The baseline: the processor time a process spends reading `bytes.size()` bytes off a socket
// in the door's read size, measured by that process itself.
double plain_read(const std::string& bytes) {
    int sv[2];
    int result[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0 || ::pipe2(result, O_CLOEXEC) != 0)
        fail("socketpair");
    const pid_t pid = ::fork();
    if (pid == -1) fail("fork");
    if (pid == 0) {
        ::close(sv[0]);
        char buf[kReadChunk];
        const double t0 = thread_cpu();
        std::size_t total = 0;
        unsigned sum = 0;
        while (total < bytes.size()) {
            const ssize_t n = ::read(sv[1], buf, sizeof buf);
            if (n <= 0) ::_exit(1);
            total += static_cast<std::size_t>(n);
            sum += static_cast<unsigned char>(buf[0]);
        }
        const double t = thread_cpu() - t0 + (sum == 1 ? 1e-12 : 0);
        if (::write(result[1], &t, sizeof t) != sizeof t) ::_exit(1);
        ::_exit(0);
    }
    ::close(sv[1]);
    ::close(result[1]);
    std::string_view left = bytes;
    while (!left.empty()) {
        const ssize_t n = ::send(sv[0], left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) fail("send");
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    double t = 0;
    if (::read(result[0], &t, sizeof t) != sizeof t) fail("the reader gave no time");
    ::close(result[0]);
    ::close(sv[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return t;
}

}  // namespace

int main() {
    const std::string door = bench::door_program();
    if (::access(door.c_str(), X_OK) != 0) fail(door + " is not built");
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varnelle-flood-bench-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    const std::string root = tmpl;

    board::Board b;
    b.sysop_level = 100;
    b.users = {board::User{}, board::User{}};
    b.drop = board::HalvicSys{.user_record_number = 2, .user_name = "John Doe", .security_level = 60,
                              .minutes_left = 90, .connect_baud = "38400", .port_baud = "38400"};
    board::Conference c{.name = "Main Board"};
    for (int n = 1; n <= 40; ++n)
        c.messages.push_back(board::Message{.number = n, .from = "Mary Jones", .to = "All", .subject = "Subject",
                                            .text = board::text_of_lines({"Text of " + std::to_string(n)})});
    b.conferences = {c};
    const board::BoardPaths paths = board::write_board(root + "/board", b);
    std::printf("Floods of keys that are no command at the list prompt, then \"R\": the door's processor\n"
                "time from the flood's start to the number prompt, against a process that reads the same\n"
                "bytes off a socket in %zu-byte reads; medians of %d rounds. memory = the door's anonymous\n"
                "memory after the answer less before the flood (the same for every size: flat). answer =\n"
                "wall time from the flood's last byte to the number prompt. Target: ratio <= %.0f.\n\n",
                kReadChunk, kRounds, kRatioTarget);
    std::printf("%-10s %-9s %-9s %-8s %-10s %-11s %-9s %s\n", "flood KiB", "door ms", "read ms", "ratio",
                "answer ms", "memory KiB", "sent KiB", "target");
    for (const std::size_t size : {kFloodBytes, 8 * kFloodBytes}) {
        const std::string keys = junk(size);
        std::vector<double> cpu, read, answer, growth, sent;
        for (int round = 0; round < kRounds; ++round) {
            read.push_back(plain_read(keys));
            const FloodRun r = flood_door(door, paths, keys);
            cpu.push_back(r.cpu_s);
            answer.push_back(r.answer_s);
            growth.push_back(static_cast<double>(r.anon_after - r.anon_before));
            sent.push_back(static_cast<double>(r.sent_back));
        }
        const double ratio = bench::median(cpu) / std::max(bench::median(read), 1e-9);
        std::printf("%-10zu %-9.1f %-9.2f %-8.1f %-10.1f %-11.0f %-9.1f %s\n", size / 1024, bench::median(cpu) * 1000,
                    bench::median(read) * 1000, ratio, bench::median(answer) * 1000, bench::median(growth), bench::median(sent) / 1024,
                    ratio <= kRatioTarget ? "met" : "NOT met");
    }

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
