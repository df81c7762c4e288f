// Import benchmark: halvic-import's run over a JAM base of 100,000 messages into an empty
// conference, in messages per second, against a plain read of the same .JHR and .JDT files
// in the same run; and a second run that finds nothing new.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "import/importer.h"
#include "import/jam_writer.h"

namespace {

namespace fs = std::filesystem;
constexpr int kMessages = 100000;
constexpr int kRounds = 3;

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Reads a file front to back in 1 MiB blocks; the bytes read.
std::size_t plain_read(const std::string& path) {
    static std::vector<char> buf(1 << 20);
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    std::size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
    return total;
}

void write_base(const std::string& base) {
    varnelle::jam::BaseWriter w(base);
    for (int i = 1; i <= kMessages; ++i) {
        varnelle::jam::WriteMessage m;
        m.from = "Writer " + std::to_string(i % 300);
        m.to = "All";
        m.subject = "Thread " + std::to_string(i % 2000);
        m.subfields = {{4, "2:200/2 " + std::to_string(i)}, {2000, i % 3 ? "CHRS: CP437 2" : "CHRS: UTF-8 4"}};
        m.text = "Message " + std::to_string(i) +
                 " of the benchmark, a line of ordinary length for echomail text.\r"
                 "A second line, and a third that quotes someone:\r AB> Gr\xc3\xbc\xc3\x9f" "e to all.\r\r"
                 "--- Bench 1.0\r * Origin: The benchmark point (2:200/2)\rSEEN-BY: 200/1 2 3\r\x01PATH: 200/2\r";
        w.add(m);
    }
    w.close();
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnelle-import-bench-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string base = root + "/echo";
    write_base(base);
    const std::size_t jam_bytes = fs::file_size(base + ".jhr") + fs::file_size(base + ".jdt");

    double plain = 1e9;
    for (int r = 0; r < kRounds; ++r) {
        auto t = std::chrono::steady_clock::now();
        std::size_t n = plain_read(base + ".jhr") + plain_read(base + ".jdt");
        double s = seconds_since(t);
        if (n != jam_bytes) std::printf("short read\n");
        plain = std::min(plain, s);
    }

    std::FILE* quiet = std::fopen("/dev/null", "w");
    double import = 1e9, again = 1e9;
    int status = 0;
    for (int r = 0; r < kRounds; ++r) {
        std::string dir = root + "/board" + std::to_string(r);
        varnelle::board::Board b;
        b.drive = 0;
        b.conferences = {varnelle::board::Conference{.name = "Echo"}};
        auto paths = varnelle::board::write_board(dir, b);
        varnelle::import::ImportOptions o;
        o.base = base;
        o.board = paths.root;
        o.conference = 1;
        auto t = std::chrono::steady_clock::now();
        status |= varnelle::import::run_import(o, quiet, stderr);
        import = std::min(import, seconds_since(t));
        t = std::chrono::steady_clock::now();
        status |= varnelle::import::run_import(o, quiet, stderr);
        again = std::min(again, seconds_since(t));
        if (fs::file_size(paths.header_file(1)) != std::uintmax_t{kMessages} * 1024) status |= 4;
        fs::remove_all(dir);
    }
    std::fclose(quiet);
    fs::remove_all(root);

    std::printf("Import of a JAM base of %d messages (%.1f MB of .JHR and .JDT) into an empty conference,\n"
                "against a plain read of the same two files; best of %d rounds each.\n",
                kMessages, static_cast<double>(jam_bytes) / 1e6, kRounds);
    std::printf("%-28s %10s %14s %8s\n", "", "seconds", "messages/s", "ratio");
    std::printf("%-28s %10.4f %14.0f %8.2f\n", "plain read of .JHR + .JDT", plain, kMessages / plain, 1.0);
    std::printf("%-28s %10.4f %14.0f %8.2f\n", "import", import, kMessages / import, import / plain);
    std::printf("%-28s %10.4f %14.0f %8.2f\n", "second run, nothing new", again, kMessages / again, again / plain);
    if (status != 0) std::printf("RESULT: an import failed (status %d)\n", status);
    return status == 0 ? 0 : 1;
}
