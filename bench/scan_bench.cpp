// Scan benchmark: the scan of a conference's header file against a plain sequential read of
// the same file, at 100,000 and 1,000,000 headers, with the scan's peak heap use.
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

#include "board/board_writer.h"
#include "browser/scan.h"

namespace {

// Heap accounting: every allocation carries its size in front, so the live total and its
// peak are exact.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kPrefix = alignof(std::max_align_t);

void* counted_alloc(std::size_t size) {
    void* raw = std::malloc(size + kPrefix);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    const std::size_t live = g_live.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(raw) + kPrefix;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    void* raw = static_cast<char*>(p) - kPrefix;
    g_live.fetch_sub(*static_cast<std::size_t*>(raw));
    std::free(raw);
}

// Over-aligned allocations (the scan's large index arrays) carry their size one alignment
// step in front, so that the block handed out keeps its alignment.
void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
    const auto a = std::max(static_cast<std::size_t>(align), sizeof(std::size_t));
    void* raw = std::aligned_alloc(a, ((size + a - 1) / a + 1) * a);
    if (raw == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = size;
    const std::size_t live = g_live.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(raw) + a;
}

void counted_aligned_free(void* p, std::align_val_t align) noexcept {
    if (p == nullptr) return;
    const auto a = std::max(static_cast<std::size_t>(align), sizeof(std::size_t));
    void* raw = static_cast<char*>(p) - a;
    g_live.fetch_sub(*static_cast<std::size_t*>(raw));
    std::free(raw);
}

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void operator delete(void* p, std::align_val_t a) noexcept { counted_aligned_free(p, a); }
void operator delete[](void* p, std::align_val_t a) noexcept { counted_aligned_free(p, a); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { counted_aligned_free(p, a); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { counted_aligned_free(p, a); }

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The baseline: the header file read from start to end in 64 KiB reads, each byte touched.
double plain_read(const std::string& path) {
    const auto t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd == -1) std::exit(1);
    static char buf[65536];
    unsigned sum = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i += 64) sum += static_cast<unsigned char>(buf[i]);
    }
    ::close(fd);
    const double t = seconds_since(t0);
    if (sum == 1) std::puts("");  // keeps the loop
    return t;
}

// The same file read the way the door reads a header file: one 1024-byte record at a time.
double record_read(const std::string& path) {
    const auto t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd == -1) std::exit(1);
    static char rec[1024];
    unsigned sum = 0;
    for (off_t at = 0;; at += sizeof rec) {
        if (::pread(fd, rec, sizeof rec, at) != static_cast<ssize_t>(sizeof rec)) break;
        sum += static_cast<unsigned char>(rec[303]);
    }
    ::close(fd);
    const double t = seconds_since(t0);
    if (sum == 1) std::puts("");
    return t;
}

struct Result {
    double record_s = 0;
    double plain_s = 0;
    double scan_s = 0;
    std::size_t peak_bytes = 0;
    std::int64_t listed = 0;
    std::int64_t threads = 0;
};

Result run_case(const std::string& dir, std::int64_t headers, std::int64_t subjects) {
    std::filesystem::create_directories(dir);
    const std::string hdr = dir + "/M0001.HDR";
    {
        varnelle::board::MessageBaseWriter writer(hdr, dir + "/M0001.TXT");
        varnelle::board::Message m;
        m.to = "All";
        for (std::int64_t n = 1; n <= headers; ++n) {
            m.number = static_cast<std::int32_t>(n);
            m.from = "Writer " + std::to_string(n % 977);
            m.subject = "Subject of thread " + std::to_string((n * 7919) % subjects);
            m.flags = (n % 10 == 0) ? varnelle::board::kPrivateMsg : 0;
            writer.add(m);
        }
        writer.close();
    }
    const varnelle::Viewer viewer{.user_name = "WRITER 1", .alias = "", .security_level = 100,
                                  .sysop_level = 100};
    const std::string list = dir + "/M0001.MB1";
    const std::string threads = dir + "/THREADS.MB1";

    Result r;
    plain_read(hdr);  // both measurements start from a warm page cache
    r.plain_s = 1e9;
    r.record_s = 1e9;
    r.scan_s = 1e9;
    for (int round = 0; round < 3; ++round) {
        r.plain_s = std::min(r.plain_s, plain_read(hdr));
        r.record_s = std::min(r.record_s, record_read(hdr));
        const std::size_t before = g_live.load();
        g_peak.store(before);
        const auto t0 = Clock::now();
        const varnelle::ScanResult s = varnelle::scan_files(hdr, list, threads, viewer);
        r.scan_s = std::min(r.scan_s, seconds_since(t0));
        r.peak_bytes = std::max(r.peak_bytes, g_peak.load() - before);
        r.listed = s.listed;
        r.threads = s.threads;
    }
    std::filesystem::remove_all(dir);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--scan-only") {
        const std::int64_t h = std::atoll(argv[2]), subj = std::atoll(argv[3]);
        const int rounds = std::atoi(argv[4]);
        const std::string dir = "/tmp/varnelle-scan-prof";
        std::filesystem::create_directories(dir);
        const std::string hdr = dir + "/M0001.HDR";
        {
            varnelle::board::MessageBaseWriter writer(hdr, dir + "/M0001.TXT");
            varnelle::board::Message m;
            m.to = "All";
            for (std::int64_t n = 1; n <= h; ++n) {
                m.number = static_cast<std::int32_t>(n);
                m.from = "Writer " + std::to_string(n % 977);
                m.subject = "Subject of thread " + std::to_string((n * 7919) % subj);
                m.flags = (n % 10 == 0) ? varnelle::board::kPrivateMsg : 0;
                writer.add(m);
            }
            writer.close();
        }
        const varnelle::Viewer viewer{.user_name = "WRITER 1", .alias = "", .security_level = 100,
                                      .sysop_level = 100};
        double best = 1e9, bulk = 1e9, best_cpu = 1e9, bulk_cpu = 1e9;
        auto cpu = [] {
            rusage u{};
            ::getrusage(RUSAGE_THREAD, &u);
            return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        };
        for (int i = 0; i < rounds; ++i) {
            double c0 = cpu();
            bulk = std::min(bulk, plain_read(hdr));
            bulk_cpu = std::min(bulk_cpu, cpu() - c0);
            c0 = cpu();
            const auto t0 = Clock::now();
            rusage u0{}, u1{};
            ::getrusage(RUSAGE_THREAD, &u0);
            varnelle::scan_files(hdr, dir + "/M0001.MB1", dir + "/THREADS.MB1", viewer);
            ::getrusage(RUSAGE_THREAD, &u1);
            if (std::getenv("SCANVERBOSE"))
                std::printf("  wall %.4f user %.4f sys %.4f minflt %ld\n", seconds_since(t0),
                            (u1.ru_utime.tv_sec - u0.ru_utime.tv_sec) + (u1.ru_utime.tv_usec - u0.ru_utime.tv_usec) * 1e-6,
                            (u1.ru_stime.tv_sec - u0.ru_stime.tv_sec) + (u1.ru_stime.tv_usec - u0.ru_stime.tv_usec) * 1e-6,
                            u1.ru_minflt - u0.ru_minflt);
            best = std::min(best, seconds_since(t0));
            best_cpu = std::min(best_cpu, cpu() - c0);
        }
        std::printf("scan %.4f bulk %.4f ratio %.2f (cpu %.2f)\n", best, bulk, best / bulk, best_cpu / bulk_cpu);
        std::filesystem::remove_all(dir);
        return 0;
    }
    char tmpl[] = "/tmp/varnelle-scan-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string root = tmpl;
    const struct { std::int64_t headers, subjects; } kCases[] = {
        {100000, 50000}, {1000000, 50000}, {1000000, 500000}};
    std::printf("ratio = scan time / time of a plain sequential read of the same header file,\n"
                "read in 64 KiB blocks (bulk) and one 1024-byte record at a time (record); target <= 2\n\n");
    std::printf("%-9s %-8s %-8s %-8s %-8s %-8s %-7s %-7s %-9s %s\n", "headers", "threads", "bulk s",
                "record s", "scan s", "ratio", "ratio", "", "peak", "bytes per");
    std::printf("%-9s %-8s %-8s %-8s %-8s %-8s %-7s %-7s %-9s %s\n", "", "", "", "", "", "bulk",
                "record", "", "heap MiB", "thread");
    bool within = true;
    for (const auto& c : kCases) {
        const Result r = run_case(root + "/" + std::to_string(c.headers) + "-" + std::to_string(c.subjects),
                                  c.headers, c.subjects);
        const double bulk = r.scan_s / r.plain_s;
        const double record = r.scan_s / r.record_s;
        const double mib = static_cast<double>(r.peak_bytes) / (1024.0 * 1024.0);
        within = within && bulk <= 2.0 && mib < 64.0;
        std::printf("%-9lld %-8lld %-8.3f %-8.3f %-8.3f %-8.2f %-7.2f %-7s %-9.1f %.0f\n",
                    static_cast<long long>(c.headers), static_cast<long long>(r.threads), r.plain_s,
                    r.record_s, r.scan_s, bulk, record, "", mib,
                    static_cast<double>(r.peak_bytes) / static_cast<double>(r.threads));
        if (r.listed != c.headers) std::printf("  (listed %lld)\n", static_cast<long long>(r.listed));
    }
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("process peak resident set: %.1f MiB (includes the board writer's buffers)\n",
                static_cast<double>(ru.ru_maxrss) / 1024.0);
    std::printf("%s\n", within ? "within the targets against the bulk read (ratio <= 2, heap < 64 MiB)"
                               : "against the bulk read: OUTSIDE the targets (ratio <= 2, heap < 64 MiB)");
    std::filesystem::remove_all(root);
    return 0;
}
