// A door's scan of a conference, run over and over while halvic-import appends to it: every
// scan succeeds and lists only whole messages (each list line's header and text as imported),
// and no scan sees fewer messages than the one before.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "browser/scan.h"
#include "dropfiles/text_fields.h"
#include "import/jam_writer.h"
#include "import_fixture.h"
#include "platform/record_file.h"

namespace varnelle::import_test {
namespace {

std::string text_for(int k) { return "Message " + std::to_string(k) + " of the toss.\r--- \r"; }

TEST(ImportWhileScanning, ScansSeeTheOldConferenceOrAWholePrefix) {
    ScratchDir dir("scan");
    auto board = small_board(dir / "board");
    const std::string base = dir / "echo";
    const int per_toss = 15000, tosses = 3;
    std::vector<jam::WriteMessage> messages;
    Viewer viewer{.user_name = "John Doe", .security_level = 10, .sysop_level = 100};
    const std::string list = dir / "M0001.MB1", threads = dir / "THREADS.MB1";
    std::int64_t last_listed = 0;
    int scans = 0, scans_mid_import = 0;

    for (int toss = 0; toss < tosses; ++toss) {
        for (int k = toss * per_toss + 1; k <= (toss + 1) * per_toss; ++k)
            messages.push_back(jam::WriteMessage{.from = "Writer " + std::to_string(k), .to = "All",
                                                 .subject = "Thread " + std::to_string(k % 40), .text = text_for(k)});
        jam::write_base(base, messages);
        std::atomic<bool> done{false};
        RunResult result;
        std::thread importer([&] {
            result = run_import({base, "--board", board.root, "--conference", "1"});
            done = true;
        });
        struct Join {  // also when an assertion leaves the test early
            std::thread& t;
            ~Join() {
                if (t.joinable()) t.join();
            }
        } join{importer};
        bool first = true;
        while (first || !done) {
            bool running = !done;
            first = false;
            ScanResult r;
            try {
                r = scan_files(board.header_file(1), list, threads, viewer);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the scan failed: " << e.what();
                break;
            }
            ++scans;
            if (running && r.listed > 2 + toss * per_toss && r.listed < 2 + (toss + 1) * per_toss) ++scans_mid_import;
            ASSERT_GE(r.listed, last_listed) << "a scan saw fewer messages than the one before";
            last_listed = r.listed;
            // Every listed line: a whole header (the writer its number says) whose text is
            // in the text file.
            std::string lines = read_file(list);
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(r.listed) * kListLineLength);
            std::string texts = read_file(board.text_file(1));
            std::string headers = read_file(board.header_file(1));
            for (std::int64_t i = 2; i < r.listed; ++i) {
                auto line = decode_list_line(std::as_bytes(std::span(lines.data() + i * kListLineLength, kListLineLength)));
                int k = static_cast<int>(i) - 1;
                ASSERT_EQ(line.header_record, i + 1);
                ASSERT_EQ(line.message_number, 41 + k);
                ASSERT_EQ(trim_right(line.from), "Writer " + std::to_string(k)) << i;
                auto h = decode_header(std::as_bytes(std::span(headers.data() + i * kHeaderRecordLength, kHeaderRecordLength)));
                ASSERT_LE(static_cast<std::size_t>(h.text_offset + h.text_length), texts.size()) << i;
                ASSERT_EQ(texts.substr(static_cast<std::size_t>(h.text_offset), static_cast<std::size_t>(h.text_length)),
                          text_for(k))
                    << i;
            }
        }
        importer.join();
        ASSERT_EQ(result.status, 0) << result.err;
    }
    EXPECT_EQ(scan_files(board.header_file(1), list, threads, viewer).listed, 2 + tosses * per_toss);
    std::printf("%d scans, %d of them while an import was half way\n", scans, scans_mid_import);
}

}  // namespace
}  // namespace varnelle::import_test
