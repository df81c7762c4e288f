// Fuzz target: a conference's header file through the scan, checked against the header
// decoding record by record: the list lines, the thread records and the damaged headers
// told (texts without their NUL) must agree.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "browser/message_base.h"
#include "browser/scan.h"
#include "fuzz_check.h"
#include "platform/record_file.h"

namespace {

namespace fs = std::filesystem;
using namespace varnelle;

fs::path g_dir;

void remove_dir() {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
}

std::string in_dir(const char* name) { return (g_dir / name).string(); }

std::vector<std::byte> whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::byte> out;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
        out.push_back(static_cast<std::byte>(*it));
    return out;
}

void scan_and_compare(std::span<const std::byte> file, const Viewer& viewer) {
    const std::size_t records = file.size() / kHeaderRecordLength;
    std::vector<MessageHeader> headers;
    std::int64_t unterminated = 0, first_unterminated = 0;
    for (std::size_t r = 0; r < records; ++r) {
        const auto rec = file.subspan(r * kHeaderRecordLength, kHeaderRecordLength);
        headers.push_back(decode_header(rec));
        if (view_header(rec).unterminated() && unterminated++ == 0)
            first_unterminated = static_cast<std::int64_t>(r + 1);
    }

    // Records past the thread count are stale ones of an earlier scan, never read: the work
    // file starts empty here so that the records the scan wrote can be told apart.
    std::error_code ec;
    fs::remove(in_dir("THREADS.MB1"), ec);
    const ScanResult result =
        scan_files(in_dir("M0001.HDR"), in_dir("M0001.MB1"), in_dir("THREADS.MB1"), viewer);
    fuzz::check(result.unterminated == unterminated && result.first_unterminated == first_unterminated,
                "the scan tells other damaged headers than the decoding");

    const std::vector<std::byte> list = whole_file(in_dir("M0001.MB1"));
    fuzz::check(list.size() == static_cast<std::size_t>(result.listed) * kListLineLength,
                "the list work file does not hold the listed lines");
    std::vector<std::string> keys;  // in the order the threads were first met
    std::vector<std::int64_t> counts;
    std::size_t k = 0;
    for (std::size_t r = 0; r < headers.size(); ++r) {
        const MessageHeader& h = headers[r];
        if (!message_visible(viewer, h.flags, h.from, h.to)) continue;
        fuzz::check(k < static_cast<std::size_t>(result.listed), "a visible message is not listed");
        const ListLine line =
            decode_list_line(std::span(list).subspan(k * kListLineLength, kListLineLength));
        ++k;
        fuzz::check(line.header_record == static_cast<std::int32_t>(r + 1),
                    "list line names the wrong header");
        fuzz::check(line.message_number == h.message_number,
                    "list line has the wrong message number");
        fuzz::check(line.private_flag == ((h.flags & kFlagPrivate) ? 1 : 0) &&
                        line.deleted == ((h.flags & kFlagDeleted) ? 1 : 0) &&
                        line.attached == (h.attached_file.empty() ? 0 : 1),
                    "list line has wrong flags");
        fuzz::check(std::equal(line.date.begin(), line.date.end(), h.date_bytes.begin()),
                    "list line has the wrong date");
        fuzz::check(line.from == fit_name(h.from) && line.to == fit_name(h.to) &&
                        line.subject == fit_subject(h.subject),
                    "list line has the wrong names or subject");
        const std::string key = thread_key(h.subject);
        const auto at = std::find(keys.begin(), keys.end(), key);
        if (at == keys.end()) {
            keys.push_back(key);
            counts.push_back(1);
        } else {
            ++counts[static_cast<std::size_t>(at - keys.begin())];
        }
    }
    fuzz::check(k == static_cast<std::size_t>(result.listed),
                "more lines listed than messages visible");
    fuzz::check(keys.size() == static_cast<std::size_t>(result.threads), "wrong thread count");

    const std::vector<std::byte> threads = whole_file(in_dir("THREADS.MB1"));
    fuzz::check(threads.size() == keys.size() * kThreadRecordLength,
                "the thread work file does not hold the threads");
    for (std::size_t t = 0; t < keys.size(); ++t) {
        const std::byte* rec = threads.data() + t * kThreadRecordLength;
        const std::string subject(reinterpret_cast<const char*>(rec) + kThreadSubject,
                                  kThreadSubjectWidth);
        const auto count =
            static_cast<std::int16_t>(std::to_integer<int>(rec[kThreadCount]) |
                                      std::to_integer<int>(rec[kThreadCount + 1]) << 8);
        fuzz::check(subject == keys[t], "thread record has the wrong subject",
                    [&] { return fuzz::shown(subject); });
        fuzz::check(count == std::min<std::int64_t>(counts[t], 32767),
                    "thread record has the wrong count");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/varnelle-scan-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fuzz::fail("no temporary directory", pattern);
    g_dir = fs::absolute(pattern);
    std::atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(in_dir("M0001.HDR"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        fuzz::check(out.good(), "cannot write the header file");
    }
    const std::span<const std::byte> file = fuzz::as_bytes(data, size);
    // A caller who may see private mail to or from him, and the sysop who sees everything.
    scan_and_compare(
        file,
        Viewer{
            .user_name = "SAM SPADE", .alias = "Falcon", .security_level = 20, .sysop_level = 110});
    scan_and_compare(
        file, Viewer{.user_name = "SYSOP", .alias = "", .security_level = 110, .sysop_level = 110});
    // libFuzzer may end without running atexit: nothing but an empty directory stays behind.
    std::error_code ec;
    for (const char* name : {"M0001.HDR", "M0001.MB1", "THREADS.MB1"}) fs::remove(in_dir(name), ec);
    return 0;
}
