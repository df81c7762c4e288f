// The scan against the straightforward decoding of the same headers (decode_header, the
// fitting functions, encode_list_line, thread_key and a plain map), byte for byte in the list
// and thread work files: headers across the mapped windows of the header file and across the
// growth of the thread index, every visibility case, damaged text fields, the saturated
// count, many distinct subjects, and a header file that shrinks or grows during the read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser/scan.h"
#include "browser_fixture.h"
#include "platform/door_error.h"

namespace varnelle {
namespace {

using testing::BoardFixture;
using testing::file_bytes;
using testing::HeaderSpec;

// A window of four pages, so that small files cross many; the door's own window is one case.
constexpr std::size_t kSmallWindow = 16384;
constexpr std::int64_t headers_per(std::size_t window) { return static_cast<std::int64_t>(window / kHeaderRecordLength); }

// What the scan must write for these header records: every list line and thread record as
// the shared helpers build them one header at a time.
struct Expected {
    std::vector<std::byte> list;
    std::vector<std::byte> threads;  // records 1 to the thread count
    std::int64_t thread_count = 0;
};

Expected straightforward_scan(const std::vector<std::byte>& file, const Viewer& viewer) {
    Expected e;
    std::map<std::string, std::size_t> at;  // thread key -> record index
    std::vector<std::pair<std::string, int>> threads;
    for (std::size_t r = 0; r < file.size() / kHeaderRecordLength; ++r) {
        const MessageHeader h = decode_header(std::span(file).subspan(r * kHeaderRecordLength, kHeaderRecordLength));
        if (!message_visible(viewer, h.flags, h.from, h.to)) continue;
        ListLine line;
        line.private_flag = (h.flags & kFlagPrivate) ? 1 : 0;
        line.deleted = (h.flags & kFlagDeleted) ? 1 : 0;
        line.attached = h.attached_file.empty() ? 0 : 1;
        line.header_record = static_cast<std::int32_t>(r + 1);
        line.message_number = h.message_number;
        line.date = h.date_bytes;
        line.from = fit_name(h.from);
        line.to = fit_name(h.to);
        line.subject = fit_subject(h.subject);
        std::vector<std::byte> rec(kListLineLength);
        encode_list_line(line, rec);
        e.list.insert(e.list.end(), rec.begin(), rec.end());
        const std::string key = thread_key(h.subject);
        const auto [it, fresh] = at.emplace(key, threads.size());
        if (fresh) threads.emplace_back(key, 0);
        int& count = threads[it->second].second;
        count = std::min(count + 1, 32767);
    }
    for (const auto& [key, count] : threads) {
        std::vector<std::byte> rec(kThreadRecordLength);
        put_text(rec, kThreadSubject, kThreadSubjectWidth, key);
        put_u16(rec, kThreadCount, static_cast<std::uint16_t>(count));
        e.threads.insert(e.threads.end(), rec.begin(), rec.end());
    }
    e.thread_count = static_cast<std::int64_t>(threads.size());
    return e;
}

class ScanBlocks : public BoardFixture {
protected:
    // The header file written in one go (a record at a time would be slow at this size).
    void write_header_file(const std::vector<HeaderSpec>& headers) {
        std::vector<std::byte> file;
        for (const HeaderSpec& h : headers) {
            const std::vector<std::byte> rec = testing::header_bytes(h);
            file.insert(file.end(), rec.begin(), rec.end());
        }
        write_header_bytes(file);
    }
    void write_header_bytes(const std::vector<std::byte>& file) {
        std::ofstream out(mwork("M0007.HDR"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        ASSERT_TRUE(out.good());
    }
    ScanResult run(const Viewer& v, std::size_t window) {
        return scan_files(mwork("M0007.HDR"), "M0007.MB1", "THREADS.MB1", v, window);
    }

    // Scans and compares both work files with the straightforward decoding, byte for byte.
    // The thread work file keeps what lay past the new records before the scan.
    ScanResult expect_files(const Viewer& v, std::size_t window = kScanWindow) {
        const std::vector<std::byte> headers = file_bytes(mwork("M0007.HDR"));
        const std::vector<std::byte> old_threads = file_bytes("THREADS.MB1");
        const Expected e = straightforward_scan(headers, v);
        const ScanResult r = run(v, window);
        EXPECT_EQ(r.listed, static_cast<std::int64_t>(e.list.size() / kListLineLength));
        EXPECT_EQ(r.threads, e.thread_count);
        // the status rows' figures: every header read, the first's and the last's numbers
        // whether or not the caller sees them
        const auto count = static_cast<std::int64_t>(headers.size() / kHeaderRecordLength);
        EXPECT_EQ(r.headers, count);
        const auto number_of = [&](std::int64_t n) {
            return n < 1 ? 0
                         : get_i32(std::span(headers).subspan(
                                       static_cast<std::size_t>(n - 1) * kHeaderRecordLength,
                                       kHeaderRecordLength),
                                   kHdrNumber);
        };
        EXPECT_EQ(r.first_number, number_of(count < 1 ? 0 : 1));
        EXPECT_EQ(r.last_number, number_of(count));
        EXPECT_TRUE(file_bytes("M0007.MB1") == e.list) << "list work file differs";
        std::vector<std::byte> threads = e.threads;
        if (old_threads.size() > threads.size())
            threads.insert(threads.end(), old_threads.begin() + static_cast<std::ptrdiff_t>(threads.size()),
                           old_threads.end());
        EXPECT_TRUE(file_bytes("THREADS.MB1") == threads) << "thread work file differs";
        return r;
    }

    const Viewer caller_{.user_name = "JOHN DOE", .alias = "", .security_level = 10, .sysop_level = 100};
};

TEST_F(ScanBlocks, ListsAndThreadsAcrossTheWindowsOfTheHeaderFile) {
    // Whole windows and a part: private mail to and from others, deleted messages, and
    // subjects first met right at a window's first and last header and in the last header.
    // Four small windows and more make a large conference, read and written with the scan's
    // helper threads; two of the door's own are read in place.
    const struct { std::size_t window; std::int64_t whole_windows; } kCases[] = {{kSmallWindow, 5}, {kScanWindow, 2}};
    for (const auto [window, whole_windows] : kCases) {
        SCOPED_TRACE(window);
        const std::int64_t per = headers_per(window);
        const std::int64_t m = whole_windows * per + 37;
        std::vector<HeaderSpec> headers;
        for (std::int64_t n = 1; n <= m; ++n) {
            HeaderSpec h{.from = "Writer " + std::to_string(n % 7), .to = "All",
                         .subject = "Topic " + std::to_string(n % 5), .number = static_cast<std::int32_t>(1000 + 3 * n)};
            if (n % 11 == 0) {
                h.flags = kFlagPrivate;
                h.to = "Someone Else";
            } else if (n % 13 == 0) {
                h.flags = kFlagPrivate;
                h.to = "john doe  ";
            } else if (n % 17 == 0) {
                h.flags = kFlagDeleted;
            }
            if (n == per || n == per + 1 || n == m) {
                h.subject = "First met at header " + std::to_string(n) + ", a subject longer than forty";
                h.flags = 0;
            }
            headers.push_back(h);
        }
        write_header_file(headers);
        expect_files(caller_, window);
    }
}

// The scan's helper threads run for a conference of four windows or more: the small window
// takes these cases there, the door's own window keeps them in place.
TEST_F(ScanBlocks, ThreadRecordsPastTheFirstWritesOfTheIndex) {
    // More threads than the index writes to its file at a time while it scans and when it
    // puts in the counts (256 KiB); the first subject comes back at the end, so a count is
    // raised after the index and its file have grown past their start.
    const std::int64_t threads = 49'000;
    std::vector<HeaderSpec> headers;
    for (std::int64_t n = 1; n <= threads; ++n)
        headers.push_back({.from = "A", .to = "All", .subject = "Subject number " + std::to_string(n),
                           .number = static_cast<std::int32_t>(n)});
    for (std::int64_t n = 1; n <= 3; ++n)
        headers.push_back({.from = "B", .to = "All", .subject = headers[0].subject,
                           .number = static_cast<std::int32_t>(threads + n)});
    write_header_file(headers);
    for (const std::size_t window : {kSmallWindow, kScanWindow}) {
        SCOPED_TRACE(window);
        EXPECT_EQ(expect_files(caller_, window).threads, threads);
    }
}

TEST_F(ScanBlocks, EveryVisibilityCaseForEveryKindOfCaller) {
    constexpr std::uint8_t kPriv = kFlagPrivate, kDel = kFlagDeleted;
    const std::vector<HeaderSpec> headers = {
        {.from = "Ann", .to = "All", .subject = "public", .number = 1},
        {.from = "Ann", .to = "Bob", .subject = "private to another", .number = 2, .flags = kPriv},
        {.from = "john doe", .to = "Bob", .subject = "private from the caller", .number = 3, .flags = kPriv},
        {.from = "Ann", .to = "JOHN DOE   ", .subject = "private to the caller", .number = 4, .flags = kPriv},
        {.from = "JD", .to = "Bob", .subject = "private from the alias", .number = 5, .flags = kPriv},
        {.from = "Ann", .to = "jd", .subject = "private to the alias", .number = 6, .flags = kPriv},
        {.from = " John Doe", .to = "Bob", .subject = "a leading blank", .number = 7, .flags = kPriv},
        {.from = "Ann", .to = "All", .subject = "deleted", .attached = "F.ZIP", .number = 8, .flags = kDel},
        {.from = "John Doe", .to = "John Doe", .subject = "private and deleted", .number = 9, .flags = kPriv | kDel},
        {.from = "", .to = "", .subject = "", .date = "", .number = 10, .flags = kPriv},
    };
    const struct { const char* what; Viewer viewer; std::int64_t listed; } kCases[] = {
        {"caller", {.user_name = "JOHN DOE", .alias = "", .security_level = 10, .sysop_level = 100}, 3},
        {"caller with an alias", {.user_name = "JOHN DOE", .alias = "JD", .security_level = 10, .sysop_level = 100}, 5},
        {"a stranger", {.user_name = "SAM SMITH", .alias = "", .security_level = 10, .sysop_level = 100}, 1},
        {"sysop level", {.user_name = "SAM SMITH", .alias = "", .security_level = 100, .sysop_level = 100}, 10},
    };
    write_header_file(headers);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expect_files(c.viewer).listed, c.listed);
    }
}

TEST_F(ScanBlocks, TheCountOfAThreadSaturatesAt32767) {
    std::vector<HeaderSpec> headers;
    for (std::int32_t n = 1; n <= 32'800; ++n)
        headers.push_back({.from = "A", .to = "All", .subject = n % 1000 == 0 ? "other" : "one thread", .number = n});
    write_header_file(headers);
    for (const std::size_t window : {kSmallWindow, kScanWindow}) {
        SCOPED_TRACE(window);
        expect_files(caller_, window);
        const auto threads = file_bytes("THREADS.MB1");
        EXPECT_EQ(get_i16(threads, kThreadCount), 32767);
        EXPECT_EQ(get_i16(std::span(threads).subspan(kThreadRecordLength), kThreadCount), 32);
    }
}

TEST_F(ScanBlocks, ManyDistinctSubjectsEachMakeAThread) {
    // Every subject differs within its first 40 characters, most only in a few digits after
    // a long common start: the index grows many times and stays exact (on its own thread).
    const std::int64_t subjects = 150'000;
    std::vector<HeaderSpec> headers;
    for (std::int64_t n = 0; n < subjects + 1000; ++n)
        headers.push_back({.from = "A", .to = "All",
                           .subject = "A common start, subject " + std::to_string(n % subjects) +
                                      " and a tail past the fortieth character",
                           .number = static_cast<std::int32_t>(n + 1)});
    write_header_file(headers);
    EXPECT_EQ(expect_files(caller_, kSmallWindow).threads, subjects);
}

TEST_F(ScanBlocks, AnEarlierThreadFileKeepsWhatLiesPastTheNewThreads) {
    const struct { const char* what; std::size_t old_records; } kCases[] = {
        {"longer than the new threads", 40},
        {"shorter than the new threads", 2},
        {"ending inside a record", 1},
    };
    std::vector<HeaderSpec> headers;
    for (std::int32_t n = 1; n <= 30; ++n)
        headers.push_back({.from = "A", .to = "All", .subject = "Thread " + std::to_string(n % 10), .number = n});
    write_header_file(headers);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<char> old(c.old_records * kThreadRecordLength + 20);
        for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i % 26);
        std::ofstream("THREADS.MB1", std::ios::binary | std::ios::trunc).write(old.data(), static_cast<std::streamsize>(old.size()));
        expect_files(caller_);
    }
}

TEST_F(ScanBlocks, NoBlocksStayReservedPastTheWorkFilesEnds) {
    // Blocks are reserved megabytes ahead of the writes once a work file passes 64 KiB; both
    // files end far below what was reserved for them, and the rest is given back.
    std::vector<HeaderSpec> headers;
    for (std::int32_t n = 1; n <= 5000; ++n)
        headers.push_back({.from = "A", .to = "All", .subject = "s " + std::to_string(n), .number = n});
    write_header_file(headers);
    EXPECT_EQ(expect_files(caller_).threads, 5000);
    for (const char* name : {"M0007.MB1", "THREADS.MB1"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_LE(static_cast<std::int64_t>(st.st_blocks) * 512, st.st_size + 64 * 1024);
    }
}

TEST_F(ScanBlocks, AWorkFileThatCannotBeWrittenEndsTheScanWithItsError) {
    // Files may grow to 64 KiB only: the list work file's write fails with the index counting
    // on its thread (the small window) and in place, and the scan ends with the error, its
    // index thread stopped.
    std::vector<HeaderSpec> headers;
    for (std::int32_t n = 1; n <= 5000; ++n)
        headers.push_back({.from = "A", .to = "All", .subject = "s " + std::to_string(n % 300), .number = n});
    write_header_file(headers);
    const auto old_xfsz = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    for (const std::size_t window : {kSmallWindow, kScanWindow}) {
        SCOPED_TRACE(window);
        struct rlimit small = before;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        try {
            run(caller_, window);
            ADD_FAILURE() << "the scan took a failed write";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, 61);  // "Disk full"
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    }
    ::signal(SIGXFSZ, old_xfsz);
    expect_files(caller_, kSmallWindow);  // and the next scan, with room, is whole
}

TEST_F(ScanBlocks, ATextFieldWithoutItsNulIsTakenToItsWidth) {
    const std::string full(61, 'N');
    const struct { const char* what; HeaderSpec header; } kCases[] = {
        {"from", {.from = full, .to = "All", .subject = "s"}},
        {"to", {.from = "A", .to = full, .subject = "s"}},
        {"subject", {.from = "A", .to = "All", .subject = full}},
        {"attached file", {.from = "A", .to = "All", .subject = "s", .attached = std::string(81, 'F')}},
        {"date", {.from = "A", .to = "All", .subject = "s", .date = std::string(15, '9')}},
        {"private, to the caller's name run on", {.from = "A", .to = "JOHN DOE" + std::string(53, ' '),
                                                  .subject = "s", .flags = kFlagPrivate}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        write_header_file({{.from = "A", .to = "All", .subject = "fine", .number = 1}, c.header,
                           {.from = "A", .to = "All", .subject = "after", .number = 3}});
        const ScanResult r = expect_files(caller_);
        EXPECT_EQ(r.listed, 3);
        EXPECT_EQ(r.unterminated, 1);
        EXPECT_EQ(r.first_unterminated, 2);
    }
    write_header_file({{.from = "A", .to = "All", .subject = "fine", .number = 1}});
    EXPECT_EQ(expect_files(caller_).unterminated, 0);
}

// A file read through a mapping: its bytes as they are; cut while they are read (at a page
// past the one being read, or at the page being read), the read ends with error 62 naming
// the file, and the SIGBUS action there was before is back.
TEST_F(ScanBlocks, AFileReadThroughAMappingThatShrinksEndsTheReadWithInputPastEnd) {
    const std::string path = mwork("BASE.JHR");
    const std::size_t kPage = 4096, kSize = 64 * kPage;
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    const struct { const char* what; std::optional<off_t> cut_to; } kCases[] = {
        {"whole", std::nullopt},
        {"cut past the page being read", static_cast<off_t>(40 * kPage)},
        {"cut at the page being read", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        struct sigaction before {};
        ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
        struct Read {
            std::string path;
            std::optional<off_t> cut_to;
            std::uint64_t sum = 0, want = 0;
        } read{path, c.cut_to};
        for (const char b : bytes) read.want += static_cast<unsigned char>(b);
        try {
            read_through_mapping(
                fd, kSize, path,
                [](void* r, std::span<const std::byte> mapped) {
                    auto& rd = *static_cast<Read*>(r);
                    for (std::size_t at = 0; at < mapped.size(); ++at) {
                        if (at == 20 * 4096 && rd.cut_to && ::truncate(rd.path.c_str(), *rd.cut_to) != 0) return;
                        rd.sum += std::to_integer<unsigned>(mapped[at]);
                    }
                },
                &read);
            EXPECT_FALSE(c.cut_to) << "the read went past the file's end";
            EXPECT_EQ(read.sum, read.want);
        } catch (const DoorError& e) {
            EXPECT_TRUE(c.cut_to);
            EXPECT_EQ(e.code, 62);
            EXPECT_NE(e.detail.find(path + ": the file shrank"), std::string::npos) << e.detail;
        }
        ::close(fd);
        struct sigaction after {};
        ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

TEST_F(ScanBlocks, AHeaderFileThatShrinksDuringTheReadEndsItWithInputPastEnd) {
    // The file is cut while a window is read: the next window lies past the new end, or the
    // window being read loses its second half; or it is cut before the read begins, so that
    // the windows mapped ahead of the reading meet the new end first. Either way the read
    // ends with error 62, and the SIGBUS action there was before is back.
    const std::int64_t per = headers_per(kSmallWindow);
    const struct { const char* what; std::int64_t cut_in_window; off_t cut_to; std::int64_t windows_read; } kCases[] = {
        {"cut at the end of the window being read", 1, static_cast<off_t>(kSmallWindow), 2},
        {"cut inside the window being read", 2, static_cast<off_t>(kSmallWindow + kSmallWindow / 2), 2},
        {"cut inside the first window before the read", 0, static_cast<off_t>(kSmallWindow / 2), 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        write_header_file(std::vector<HeaderSpec>(static_cast<std::size_t>(5 * per), {.subject = "s"}));
        struct sigaction before {};
        ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
        HeaderWindows windows(mwork("M0007.HDR"), kSmallWindow);
        ASSERT_EQ(windows.count(), 5 * per);
        std::int64_t window = 0;
        unsigned sum = 0;
        if (c.cut_in_window == 0) {
            ASSERT_EQ(::truncate(mwork("M0007.HDR").c_str(), c.cut_to), 0);
        }
        try {
            windows.read([&](std::int64_t, std::span<const std::byte> headers) {
                if (++window == c.cut_in_window) {
                    ASSERT_EQ(::truncate(mwork("M0007.HDR").c_str(), c.cut_to), 0);
                }
                for (const std::byte b : headers) sum += std::to_integer<unsigned>(b);
            });
            FAIL() << "the read went past the file's end";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, 62);
            EXPECT_NE(e.detail.find(mwork("M0007.HDR") + ": the header file shrank"),
                      std::string::npos)
                << e.detail;
        }
        EXPECT_EQ(window, c.windows_read);
        struct sigaction after {};
        ASSERT_EQ(::sigaction(SIGBUS, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

TEST_F(ScanBlocks, TheFaultOfAnotherMappingIsNotTakenForTheHeaderFiles) {
    // A page past the end of some other file read while the windows are read is that
    // program fault, as it would be without the scan.
    write_header_file(std::vector<HeaderSpec>(4, {.subject = "s"}));
    const std::string other = mwork("OTHER.DAT");
    std::ofstream(other, std::ios::binary).write("x", 1);
    EXPECT_EXIT(
        {
            HeaderWindows windows(mwork("M0007.HDR"), kSmallWindow);
            windows.read([&](std::int64_t, std::span<const std::byte>) {
                const int fd = ::open(other.c_str(), O_RDONLY);
                auto* p = static_cast<volatile const char*>(::mmap(nullptr, 2 * 4096, PROT_READ, MAP_SHARED, fd, 0));
                std::exit(p[4096] == 0 ? 3 : 4);  // the second page lies past the file's end
            });
        },
#if defined(__SANITIZE_ADDRESS__)
        ::testing::ExitedWithCode(1), "BUS");  // the sanitizer's report of the fault
#else
        ::testing::KilledBySignal(SIGBUS), "");
#endif
}

TEST_F(ScanBlocks, HeadersAddedDuringTheReadAreLeftToTheNextScan) {
    const std::int64_t per = headers_per(kSmallWindow);
    write_header_file(std::vector<HeaderSpec>(static_cast<std::size_t>(per + 5), {.subject = "s"}));
    HeaderWindows windows(mwork("M0007.HDR"), kSmallWindow);
    {
        std::ofstream more(mwork("M0007.HDR"), std::ios::binary | std::ios::app);
        const std::vector<char> zeros(10 * kHeaderRecordLength + 100);
        more.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    std::int64_t read = 0;
    windows.read([&](std::int64_t first, std::span<const std::byte> headers) {
        EXPECT_EQ(first, read + 1);
        read += static_cast<std::int64_t>(headers.size() / kHeaderRecordLength);
    });
    EXPECT_EQ(read, per + 5);
}

}  // namespace
}  // namespace varnelle
