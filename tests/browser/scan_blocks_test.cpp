// The scan of conferences larger than one read of the header file and than one block of the
// in-memory thread index: list lines and thread records across those boundaries, and the
// messages at the very end of the header file.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "browser/scan.h"
#include "browser_fixture.h"

namespace varnelle {
namespace {

using testing::BoardFixture;
using testing::file_bytes;
using testing::HeaderSpec;

constexpr std::int64_t kHeadersPerRead = static_cast<std::int64_t>(kScanReadBlock / kHeaderRecordLength);

class ScanBlocks : public BoardFixture {
protected:
    // The header file written in one go (a record at a time would be slow at this size).
    void write_header_file(const std::vector<HeaderSpec>& headers) {
        std::ofstream out(mwork("M0007.HDR"), std::ios::binary);
        for (const HeaderSpec& h : headers) {
            const std::vector<std::byte> rec = testing::header_bytes(h);
            out.write(reinterpret_cast<const char*>(rec.data()), static_cast<std::streamsize>(rec.size()));
        }
        ASSERT_TRUE(out.good());
    }
    ScanResult run(const Viewer& v) { return scan_files(mwork("M0007.HDR"), "M0007.MB1", "THREADS.MB1", v); }

    struct Thread {
        std::string key;
        int count = 0;
    };
    // What the scan must produce for these headers when `seen` tells the visible ones: their
    // header record numbers in order, and the threads in the order first met.
    static void expect_files(const std::vector<HeaderSpec>& headers, const std::vector<bool>& seen,
                             const ScanResult& r) {
        std::vector<std::int32_t> records;
        std::vector<Thread> threads;
        std::map<std::string, std::size_t> at;
        for (std::size_t i = 0; i < headers.size(); ++i) {
            if (!seen[i]) continue;
            records.push_back(static_cast<std::int32_t>(i + 1));
            const std::string key = thread_key(headers[i].subject);
            const auto [it, fresh] = at.emplace(key, threads.size());
            if (fresh) threads.push_back({key, 0});
            ++threads[it->second].count;
        }
        ASSERT_EQ(r.listed, static_cast<std::int64_t>(records.size()));
        ASSERT_EQ(r.threads, static_cast<std::int64_t>(threads.size()));

        const std::vector<std::byte> list = file_bytes("M0007.MB1");
        ASSERT_EQ(list.size(), records.size() * kListLineLength);
        for (std::size_t k = 0; k < records.size(); ++k) {
            const ListLine line = decode_list_line(std::span(list).subspan(k * kListLineLength, kListLineLength));
            const HeaderSpec& h = headers[static_cast<std::size_t>(records[k] - 1)];
            ASSERT_EQ(line.header_record, records[k]) << "list line " << k + 1;
            ASSERT_EQ(line.message_number, h.number) << "list line " << k + 1;
            ASSERT_EQ(line.private_flag, (h.flags & kFlagPrivate) ? 1 : 0) << "list line " << k + 1;
            ASSERT_EQ(line.text(), fit_name(h.from) + fit_name(h.to) + fit_subject(h.subject))
                << "list line " << k + 1;
        }

        const std::vector<std::byte> file = file_bytes("THREADS.MB1");
        ASSERT_EQ(file.size(), threads.size() * kThreadRecordLength);
        for (std::size_t t = 0; t < threads.size(); ++t) {
            const auto rec = std::span(file).subspan(t * kThreadRecordLength, kThreadRecordLength);
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(rec.data()), kThreadSubjectWidth), threads[t].key)
                << "thread " << t + 1;
            ASSERT_EQ(get_i16(rec, kThreadCount), threads[t].count) << "thread " << t + 1;
        }
    }

    const Viewer caller_{.user_name = "JOHN DOE", .alias = "", .security_level = 10, .sysop_level = 100};
};

TEST_F(ScanBlocks, ListsAndThreadsAcrossReadsOfTheHeaderFile) {
    // Two whole reads and a part: private mail to and from others, deleted messages, and
    // subjects first met right at a read's first and last header and in the last header.
    const std::int64_t m = 2 * kHeadersPerRead + 37;
    std::vector<HeaderSpec> headers;
    std::vector<bool> seen;
    for (std::int64_t n = 1; n <= m; ++n) {
        HeaderSpec h{.from = "Writer " + std::to_string(n % 7), .to = "All",
                     .subject = "Topic " + std::to_string(n % 5), .number = static_cast<std::int32_t>(1000 + 3 * n)};
        bool visible = true;
        if (n % 11 == 0) {
            h.flags = kFlagPrivate;
            h.to = "Someone Else";
            visible = false;
        } else if (n % 13 == 0) {
            h.flags = kFlagPrivate;
            h.to = "john doe  ";
        } else if (n % 17 == 0) {
            h.flags = kFlagDeleted;
            visible = false;
        }
        if (n == kHeadersPerRead || n == kHeadersPerRead + 1 || n == m) {
            h.subject = "First met at header " + std::to_string(n) + ", a subject longer than forty";
            h.flags = 0;
            visible = true;
        }
        headers.push_back(h);
        seen.push_back(visible);
    }
    write_header_file(headers);
    expect_files(headers, seen, run(caller_));
}

TEST_F(ScanBlocks, ThreadRecordsPastTheFirstBlockOfTheIndex) {
    // More threads than one 2 MiB block of thread records holds; the first subject comes
    // back at the end, so a count is raised after the index has grown past its first block.
    const std::int64_t threads = 49'000;
    std::vector<HeaderSpec> headers;
    for (std::int64_t n = 1; n <= threads; ++n)
        headers.push_back({.from = "A", .to = "All", .subject = "Subject number " + std::to_string(n),
                           .number = static_cast<std::int32_t>(n)});
    for (std::int64_t n = 1; n <= 3; ++n)
        headers.push_back({.from = "B", .to = "All", .subject = headers[0].subject,
                           .number = static_cast<std::int32_t>(threads + n)});
    write_header_file(headers);
    expect_files(headers, std::vector<bool>(headers.size(), true), run(caller_));
}

}  // namespace
}  // namespace varnelle
