// Fuzz target: entry into a linked JAM conference over a base in one input (laid out as the
// jam_base target takes it: a 4-byte head with the .JDX and .JDT lengths, those images, then
// the .JHR), the base written to files and read into the conference's work files: a refusal
// is error 53 or 62 naming the base, or else every header record is one message of the base in
// index order, numbered from the base's first number, its text inside the text work file, its
// reply link to an earlier message; the base's files are never changed. The scan straight
// from the base refuses what the build refuses, and otherwise lists exactly what the scan of
// the built headers lists.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "browser/jam_conference.h"
#include "browser/message_base.h"
#include "browser/scan.h"
#include "fuzz_check.h"
#include "jam/jam_base.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, std::span<const std::byte> bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// One scratch directory for the run, removed at its end.
struct Scratch {
    std::string dir;
    Scratch() {
        std::string t = (fs::temp_directory_path() / "varnelle-fuzz-linked-XXXXXX").string();
        dir = ::mkdtemp(t.data()) != nullptr ? t : "";
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    static Scratch scratch;
    if (size < 4 || scratch.dir.empty()) return 0;
    auto bytes = fuzz::as_bytes(data, size);
    const std::size_t jdx_len = std::min<std::size_t>(data[0] | data[1] << 8, size - 4);
    const std::size_t jdt_len = std::min<std::size_t>(data[2] | data[3] << 8, size - 4 - jdx_len);
    const auto jdx = bytes.subspan(4, jdx_len);
    const auto jdt = bytes.subspan(4 + jdx_len, jdt_len);
    const auto jhr = bytes.subspan(4 + jdx_len + jdt_len);
    const std::string base = scratch.dir + "/area";
    put(base + ".jdx", jdx);
    put(base + ".jdt", jdt);
    put(base + ".jhr", jhr);
    const std::string before = slurp(base + ".jhr") + slurp(base + ".jdx") + slurp(base + ".jdt");
    const std::string hdr = scratch.dir + "/JAMHDR.MB1", txt = scratch.dir + "/JAMTXT.MB1";

    const JamLink link{
        .link_file = scratch.dir + "/M0002.JAM", .base = base, .address = "", .origin = ""};
    const Viewer viewer{.user_name = "John Doe", .security_level = 10, .sysop_level = 100};
    // the scan straight from the base: its refusal, or its list and threads
    std::optional<int> scan_refusal;
    std::string scan_list, scan_threads;
    ScanResult scanned;
    try {
        scanned = scan_linked_base(link, scratch.dir + "/got.lst", scratch.dir + "/got.thr", viewer, 0).scan;
        scan_list = slurp(scratch.dir + "/got.lst");
        scan_threads = slurp(scratch.dir + "/got.thr").substr(0, static_cast<std::size_t>(scanned.threads) * kThreadRecordLength);
    } catch (const DoorError& e) {
        scan_refusal = e.code;
    }
    LinkedBuild built;
    try {
        built = build_linked_files(link, hdr, txt, 0);
    } catch (const DoorError& e) {
        fuzz::check(scan_refusal == e.code, "the scan from the base and the build disagree on a refusal",
                    [&] { return std::to_string(e.code) + " against " + (scan_refusal ? std::to_string(*scan_refusal) : "none"); });
        fuzz::check(e.code == kFileNotFound || e.code == kInputPastEnd,
                    "a refusal that is neither 53 nor 62",
                    [&] { return std::to_string(e.code) + ": " + e.detail; });
        fuzz::check(e.detail.find(base) != std::string::npos,
                    "a refusal that does not name the base", [&] { return e.detail; });
        fuzz::check(slurp(base + ".jhr") + slurp(base + ".jdx") + slurp(base + ".jdt") == before,
                    "a refused base was changed");
        return 0;
    }
    fuzz::check(slurp(base + ".jhr") + slurp(base + ".jdx") + slurp(base + ".jdt") == before,
                "the base was changed");
    fuzz::check(!scan_refusal, "the scan from the base refused a base the build takes",
                [&] { return std::to_string(scan_refusal.value_or(0)); });
    const ScanResult want = scan_files(hdr, scratch.dir + "/want.lst", scratch.dir + "/want.thr", viewer);
    fuzz::check(scanned.headers == built.messages && scanned.listed == want.listed && scanned.threads == want.threads &&
                    scan_list == slurp(scratch.dir + "/want.lst") &&
                    scan_threads == slurp(scratch.dir + "/want.thr").substr(0, static_cast<std::size_t>(want.threads) * kThreadRecordLength),
                "the scan from the base lists otherwise than the scan of the built headers", [&] {
                    return std::to_string(scanned.listed) + " listed against " + std::to_string(want.listed);
                });

    // A base taken has a signed fixed header and whole index records.
    const jam::FixedHeader fixed = jam::decode_fixed_header(jhr, "base.jhr");
    const auto index = jam::decode_index(jdx, "base.jdx");
    std::size_t with_header = 0;
    for (const auto& r : index) with_header += r.hdr_offset != jam::kNoHeader ? 1 : 0;
    fuzz::check(built.messages >= 0 && built.damaged >= 0 &&
                    static_cast<std::size_t>(built.messages + built.damaged) <= with_header,
                "more messages and damaged ones than the index names", [&] {
                    return std::to_string(built.messages) + " + " + std::to_string(built.damaged) +
                           " > " + std::to_string(with_header);
                });

    const std::string headers = slurp(hdr), texts = slurp(txt);
    fuzz::check(headers.size() == static_cast<std::size_t>(built.messages) * kHeaderRecordLength,
                "header work file and message count disagree");
    std::set<std::int64_t> numbers;
    std::int64_t previous = -1;
    for (std::size_t at = 0; at < headers.size(); at += kHeaderRecordLength) {
        const MessageHeader h =
            decode_header(std::as_bytes(std::span(headers.data() + at, kHeaderRecordLength)));
        const std::int64_t number = static_cast<std::uint32_t>(h.message_number);
        const std::int64_t position = number - fixed.base_msg_num;
        fuzz::check(number > previous && position >= 0 &&
                        static_cast<std::size_t>(position) < index.size() &&
                        index[static_cast<std::size_t>(position)].hdr_offset != jam::kNoHeader,
                    "a message out of index order or numbered past its index record",
                    [&] { return std::to_string(number) + " after " + std::to_string(previous); });
        previous = number;
        fuzz::check(
            h.text_offset >= 0 && h.text_length >= 0 &&
                static_cast<std::size_t>(h.text_offset) + static_cast<std::size_t>(h.text_length) <=
                    texts.size(),
            "a text outside the text work file");
        fuzz::check(h.reply_to == 0 || numbers.count(static_cast<std::uint32_t>(h.reply_to)) == 1,
                    "a reply linked to no earlier listed message",
                    [&] { return std::to_string(h.reply_to); });
        numbers.insert(number);
    }
    return 0;
}
