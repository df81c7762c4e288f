// Scan benchmark: the scan of a conference's header file against a plain sequential read of
// the same file in the same run, at 100,000 and 1,000,000 headers. (The door's private memory
// on entering a conference is entry_bench's.)
// `scan_bench --scan-only HEADERS SUBJECTS ROUNDS` runs the scan alone, for a profiler.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "browser/scan.h"
#include "plain_read.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRatioTarget = 2.0;
constexpr int kRounds = 5;  // each figure is the best of this many rounds
constexpr std::size_t kBaselineBlock = std::size_t{1} << 20;  // the plain read's block

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void write_conference(const std::string& hdr, const std::string& txt, std::int64_t headers,
                      std::int64_t subjects) {
    varnelle::board::MessageBaseWriter writer(hdr, txt);
    varnelle::board::Message m;
    m.to = "All";
    for (std::int64_t n = 1; n <= headers; ++n) {
        m.number = static_cast<std::int32_t>(n);
        m.from = "Writer " + std::to_string(n % 977);
        m.subject = "Subject of thread " + std::to_string((n * 7919) % subjects);
        m.flags = (n % 10 == 0) ? varnelle::board::kPrivateMsg : 0;  // one in ten private
        writer.add(m);
    }
    writer.close();
    // on disk before any timing, so that the write-back of a fresh 1 GB file does not run
    // beside the measurements
    for (const std::string& path : {hdr, txt}) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd == -1 || ::fsync(fd) != 0) std::exit(1);
        ::close(fd);
    }
}

const varnelle::Viewer kViewer{.user_name = "WRITER 1", .alias = "", .security_level = 100,
                               .sysop_level = 100};

struct Result {
    double read64k_s = 1e9;  // baseline in 64 KiB blocks
    double read_block_s = 1e9;  // baseline in 1 MiB blocks
    double scan_s = 1e9;
    std::int64_t listed = 0;
    std::int64_t threads = 0;
};

Result run_case(const std::string& dir, std::int64_t headers, std::int64_t subjects) {
    std::filesystem::create_directories(dir);
    const std::string hdr = dir + "/M0001.HDR";
    write_conference(hdr, dir + "/M0001.TXT", headers, subjects);
    const std::string list = dir + "/M0001.MB1";
    const std::string threads = dir + "/THREADS.MB1";

    Result r;
    bench::plain_read(hdr, 65536);  // every measurement starts from a warm page cache
    for (int round = 0; round < kRounds; ++round) {
        r.read64k_s = std::min(r.read64k_s, bench::plain_read(hdr, 65536));
        r.read_block_s = std::min(r.read_block_s, bench::plain_read(hdr, kBaselineBlock));
        std::filesystem::remove(list);  // a visit starts without work files
        std::filesystem::remove(threads);
        const auto t0 = Clock::now();
        const varnelle::ScanResult s = varnelle::scan_files(hdr, list, threads, kViewer);
        r.scan_s = std::min(r.scan_s, seconds_since(t0));
        r.listed = s.listed;
        r.threads = s.threads;
    }
    std::filesystem::remove_all(dir);
    return r;
}

int scan_only(std::int64_t headers, std::int64_t subjects, int rounds) {
    char tmpl[] = "/tmp/varnelle-scan-prof-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    const std::string hdr = dir + "/M0001.HDR";
    write_conference(hdr, dir + "/M0001.TXT", headers, subjects);
    double best = 1e9, base = 1e9;
    for (int i = 0; i < rounds; ++i) {
        base = std::min(base, bench::plain_read(hdr, kBaselineBlock));
        std::filesystem::remove(dir + "/M0001.MB1");
        std::filesystem::remove(dir + "/THREADS.MB1");
        const auto t0 = Clock::now();
        varnelle::scan_files(hdr, dir + "/M0001.MB1", dir + "/THREADS.MB1", kViewer);
        best = std::min(best, seconds_since(t0));
    }
    std::printf("scan %.4f s, plain read %.4f s, ratio %.2f\n", best, base, best / base);
    std::filesystem::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--scan-only")
        return scan_only(std::atoll(argv[2]), std::atoll(argv[3]), std::atoi(argv[4]));

    char tmpl[] = "/tmp/varnelle-scan-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string root = tmpl;
    const struct {
        std::int64_t headers, subjects;
    } kCases[] = {{100000, 50000}, {1000000, 50000}, {1000000, 500000}};

    std::printf("Scan of a conference against a plain sequential read of the same header file in the\n"
                "same run (every cache line touched), best of %d rounds each. ratio = scan time / read\n"
                "time; the read in %zu KiB blocks is the one judged, the 64 KiB read is shown for\n"
                "comparison. Both work files are removed before each scan: a visit starts without them.\n"
                "Target: ratio <= %.1f.\n\n",
                kRounds, kBaselineBlock / 1024, kRatioTarget);
    std::printf("%-8s %-8s %-9s %-9s %-9s %-7s %-7s %-9s %s\n", "headers", "threads", "read s", "read s",
                "scan s", "ratio", "ratio", "scan ns", "target");
    std::printf("%-8s %-8s %-9s %-9s %-9s %-7s %-7s %-9s\n", "", "", "(blocks)", "(64 KiB)", "", "", "64 KiB",
                "/header");
    bool all_within = true;
    for (const auto& c : kCases) {
        const Result r = run_case(root + "/" + std::to_string(c.headers) + "-" + std::to_string(c.subjects),
                                  c.headers, c.subjects);
        const double ratio = r.scan_s / r.read_block_s;
        const double ratio64 = r.scan_s / r.read64k_s;
        const bool ratio_ok = ratio <= kRatioTarget;
        all_within = all_within && ratio_ok;
        std::printf("%-8lld %-8lld %-9.4f %-9.4f %-9.4f %-7.2f %-7.2f %-9.0f %s\n", static_cast<long long>(c.headers),
                    static_cast<long long>(r.threads), r.read_block_s, r.read64k_s, r.scan_s, ratio, ratio64,
                    r.scan_s * 1e9 / static_cast<double>(c.headers), ratio_ok ? "met" : "MISSED");
        if (r.listed != c.headers) std::printf("  (listed %lld)\n", static_cast<long long>(r.listed));
    }
    std::printf("\nscan ns/header at 100,000 and 1,000,000 headers with the same threads shows the growth.\n");
    std::printf("RESULT: %s\n", all_within ? "every ratio <= 2 against the read in blocks"
                                           : "a ratio above 2 MISSED (see the rows)");
    std::filesystem::remove_all(root);
    return 0;
}
