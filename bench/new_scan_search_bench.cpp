// New-message scan and search benchmark, in the door's own code against plain reads in the
// same run: "N" over 100 conferences of 10,000 messages with nothing new against a plain read
// of the headers it must read (each conference's first and last); "S" over 100,000 headers
// against the scan of the same conference; and the text search of "/" over 100,000 messages
// (its part beyond the header search) against a plain read of the text file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_door.h"
#include "board/board_writer.h"
#include "browser/browser_state.h"
#include "browser/new_scan.h"
#include "browser/scan.h"
#include "browser/search.h"
#include "dropfiles/caller_record.h"
#include "plain_read.h"

namespace {

namespace board = varnelle::board;
using Clock = std::chrono::steady_clock;

constexpr int kConferences = 100;
constexpr int kPerConference = 10000;
constexpr std::int64_t kSearchHeaders = 100000;
constexpr int kRounds = 21;  // each figure is the median of this many rounds
constexpr double kNewTarget = 2.0, kSearchTarget = 1.5, kTextTarget = 2.0;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "new_scan_search_bench: %s\n", what.c_str());
    std::exit(1);
}

void sync_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1 || ::fsync(fd) != 0) fail("cannot sync " + path);
    ::close(fd);
}

// Lines of a message text, about 1,000 bytes.
std::string text_of(std::int64_t n) {
    std::string t;
    for (int line = 0; line < 14; ++line)
        t += "Line " + std::to_string(line) + " of message " + std::to_string(n) +
             ", a text of the usual kind.\r";
    if (n % 10007 == 0) t += "A zebra crossing here.\r";
    return t;
}

// The browser state pointed at a board for user record 2 below sysop level.
void point_browser_at(const board::BoardPaths& paths, int conferences) {
    varnelle::browser.message_work_directory = paths.mwork + "/";
    varnelle::browser.conference_file_path = paths.mwork + "/MCONF.DAT";
    varnelle::browser.pointer_file_path = paths.mwork + "/USERS.SPM";
    varnelle::browser.conference_count = conferences;
    varnelle::browser.node_text = "1";
    varnelle::browser.sysop_security_level = 100;
    varnelle::caller.user_record_number = 2;
    varnelle::caller.security_level = 60;
    varnelle::caller.user_name = "John Doe";
}

double plain_ends_read(const board::BoardPaths& paths) {
    std::vector<char> buf(board::kHeaderSize);
    unsigned sum = 0;
    const auto t0 = Clock::now();
    for (int c = 1; c <= kConferences; ++c) {
        const int fd = ::open(paths.header_file(c).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd == -1) fail("cannot open " + paths.header_file(c));
        const off_t last = ::lseek(fd, 0, SEEK_END) - static_cast<off_t>(board::kHeaderSize);
        for (const off_t at : {off_t{0}, last})
            if (::pread(fd, buf.data(), buf.size(), at) == static_cast<ssize_t>(buf.size()))
                sum += static_cast<unsigned char>(buf[303]);
        ::close(fd);
    }
    const double t = seconds_since(t0);
    if (sum == 1) std::puts("");
    return t;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/varnelle-newscan-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string root = tmpl;
    bool all_met = true;
    std::printf(
        "New-message scan and search in the door's code against plain reads in the same run,\n"
        "median of %d rounds each, warm page cache.\n\n",
        kRounds);

    // ---- N: 100 conferences of 10,000, the caller's pointer at the highest of each --------
    {
        board::Board b;
        b.drive = 0;
        b.users = {board::User{}, board::User{}};
        for (int c = 1; c <= kConferences; ++c) {
            b.conferences.push_back(board::Conference{.name = "Conference " + std::to_string(c),
                                                      .write_message_files = false});
            b.users[1].pointers[c] = board::Pointer{.last_read = kPerConference};
        }
        const board::BoardPaths paths = board::write_board(root + "/new", b);
        for (int c = 1; c <= kConferences; ++c) {
            board::MessageBaseWriter w(paths.header_file(c), paths.text_file(c));
            board::Message m{
                .from = "Mary Jones", .to = "All", .subject = "Hello", .text = "Text\r"};
            for (int n = 1; n <= kPerConference; ++n) {
                m.number = n;
                w.add(m);
            }
            w.close();
            sync_file(paths.header_file(c));
        }
        point_browser_at(paths, kConferences);
        const varnelle::Viewer viewer = varnelle::visit_viewer();
        std::vector<double> scan, plain;
        for (int r = 0; r < kRounds; ++r) {
            plain.push_back(plain_ends_read(paths));
            const auto t0 = Clock::now();
            if (varnelle::next_new_conference(1, viewer)) fail("a conference with new messages");
            scan.push_back(seconds_since(t0));
        }
        const double ratio = bench::median(scan) / bench::median(plain);
        const bool met = ratio <= kNewTarget;
        all_met = all_met && met;
        std::printf(
            "N, nothing new, %d conferences of %d: %.1f us against %.1f us for their first and "
            "last\n"
            "headers read plainly: ratio %.2f (target <= %.1f: %s)\n\n",
            kConferences, kPerConference, bench::median(scan) * 1e6, bench::median(plain) * 1e6,
            ratio, kNewTarget, met ? "met" : "MISSED");
        std::filesystem::remove_all(root + "/new");
    }

    // ---- S and "/": one conference of 100,000 ---------------------------------------------
    {
        const std::string dir = root + "/search";
        std::filesystem::create_directories(dir);
        const std::string hdr = dir + "/M0001.HDR", txt = dir + "/M0001.TXT";
        {
            board::MessageBaseWriter w(hdr, txt);
            board::Message m{.to = "All"};
            for (std::int64_t n = 1; n <= kSearchHeaders; ++n) {
                m.number = static_cast<std::int32_t>(n);
                m.from = "Writer " + std::to_string(n % 977);
                m.subject = "A subject of a thread, number " + std::to_string((n * 7919) % 50000);
                m.flags = (n % 10 == 0) ? board::kPrivateMsg : 0;
                m.text = text_of(n);
                w.add(m);
            }
            w.close();
        }
        sync_file(hdr);
        sync_file(txt);
        const varnelle::Viewer viewer{
            .user_name = "WRITER 1", .security_level = 60, .sysop_level = 100};
        const std::string list = dir + "/M0001.MB1", threads = dir + "/THREADS.MB1",
                          found = dir + "/FOUND.MB1";
        const varnelle::FoldedText text("number 4242");
        const varnelle::FoldedText in_texts("zebra crossing");
        std::vector<double> scan, search, text_search, text_read;
        std::int64_t found_headers = 0, found_texts = 0;
        bench::plain_read(hdr, 1 << 20);
        bench::plain_read(txt, 1 << 20);
        for (int r = 0; r < kRounds; ++r) {
            std::filesystem::remove(list);
            auto t0 = Clock::now();
            varnelle::scan_files(hdr, list, threads, viewer);
            scan.push_back(seconds_since(t0));
            t0 = Clock::now();
            found_headers = varnelle::search_files(hdr, "", list, found, text);
            search.push_back(seconds_since(t0));
            t0 = Clock::now();
            found_texts = varnelle::search_files(hdr, txt, list, found, in_texts);
            text_search.push_back(seconds_since(t0));
            text_read.push_back(bench::plain_read(txt, 1 << 20));
        }
        const double s_ratio = bench::median(search) / bench::median(scan);
        const double text_part = bench::median(text_search) - bench::median(search);
        const double t_ratio = text_part / bench::median(text_read);
        const bool s_met = s_ratio <= kSearchTarget, t_met = t_ratio <= kTextTarget;
        all_met = all_met && s_met && t_met;
        std::printf(
            "S over %lld headers (%lld found): %.2f ms against %.2f ms for the scan: ratio %.2f\n"
            "(target <= %.1f: %s)\n",
            static_cast<long long>(kSearchHeaders), static_cast<long long>(found_headers),
            bench::median(search) * 1e3, bench::median(scan) * 1e3, s_ratio, kSearchTarget,
            s_met ? "met" : "MISSED");
        std::printf(
            "\"/\" over %lld texts of %.1f MB (%lld found): %.2f ms in all, %.2f ms beyond the "
            "header\n"
            "search, against %.2f ms for a plain read of the text file: ratio %.2f (target <= "
            "%.1f: %s)\n",
            static_cast<long long>(kSearchHeaders),
            static_cast<double>(std::filesystem::file_size(txt)) / 1e6,
            static_cast<long long>(found_texts), bench::median(text_search) * 1e3, text_part * 1e3,
            bench::median(text_read) * 1e3, t_ratio, kTextTarget, t_met ? "met" : "MISSED");
    }
    std::filesystem::remove_all(root);
    std::printf("\nRESULT: %s\n",
                all_met ? "every ratio within its target" : "a ratio MISSED (see above)");
    return 0;
}
