// The scan of a conference: one pass over its headers that writes a list line for every
// message the caller may see and builds the thread index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/record_file.h"

namespace varnelle {

// Whether the caller sees a message with these header flags and names: deleted ones only at
// sysop level; private ones only by writer, addressee (user name or alias, any letter case,
// the header's trailing blanks ignored) or at sysop level.
struct Viewer {
    std::string user_name{};
    std::string alias{};
    std::int32_t security_level = 0;
    std::int32_t sysop_level = 0;
};
bool message_visible(const Viewer& viewer, std::uint8_t flags, std::string_view from,
                     std::string_view to);

// Scans the current conference (browser state) into the list work file and the thread work
// file; shows the "Scanning" line first. Sets browser.listed_count and thread_count, and the
// message count and the low and high number texts from the headers the scan read, so that
// the list's status rows agree with the list when the host added messages after the count
// at entry. A header with a text field that fills its width without a NUL is listed with the
// field taken to its width, and the diagnostics name the first such header once.
void scan_conference();

// The scan without its screen line, on explicit files: header file, list work file and
// thread work file paths. Returns the listed count and the thread count, how many headers
// have a text field without a NUL, with the first one's record number (0 if none), and the
// headers read with the message numbers of the first and the last of them (0 if none).
struct ScanResult {
    std::int64_t listed = 0;
    std::int64_t threads = 0;
    std::int64_t unterminated = 0;
    std::int64_t first_unterminated = 0;
    std::int64_t headers = 0;
    std::int32_t first_number = 0;
    std::int32_t last_number = 0;
};
// `window`: the header file's bytes mapped at a time (see HeaderWindows).
inline constexpr std::size_t kScanWindow = std::size_t{16} << 20;  // bytes, whole pages and headers
ScanResult scan_files(std::string_view header_path, std::string_view list_path,
                      std::string_view thread_path, const Viewer& viewer, std::size_t window = kScanWindow);

// What the scan reads: at most `most()` header records (known before the read), handed to
// take(context, first_record, headers) in runs of whole records, the runs' record numbers
// rising one by one from 1. `headers` stays valid during the call only.
class HeaderSource {
public:
    using TakeFn = void (*)(void* context, std::int64_t first_record, std::span<const std::byte> headers);
    virtual ~HeaderSource() = default;
    virtual std::int64_t most() const = 0;
    virtual void read_runs(TakeFn take, void* context) = 0;
};

// The scan of the headers a source hands over: the stages of scan_files after its read. The
// result's headers are the records handed over. `window` sizes the scan's helpers as for a
// header file of `most()` records.
ScanResult scan_source(HeaderSource& headers, std::string_view list_path, std::string_view thread_path,
                       const Viewer& viewer, std::size_t window = kScanWindow);

// The scan's read stage: the whole headers a header file holds when it is opened, read a
// window at a time (for a large conference, mapped a few windows ahead on a thread of its
// own). Headers added meanwhile are not read. A file that shrinks meanwhile ends
// the read with DoorError 62 "Input Past End": the headers of a window are read only inside
// `take`, and the fault of a page past the file's new end is turned into that error there.
class HeaderWindows : public HeaderSource {
public:
    // `window`: the bytes mapped at a time, a whole number of pages and of headers.
    explicit HeaderWindows(std::string_view header_path, std::size_t window = kScanWindow);
    HeaderWindows(const HeaderWindows&) = delete;
    HeaderWindows& operator=(const HeaderWindows&) = delete;

    std::int64_t count() const { return count_; }
    std::int64_t most() const override { return count_; }
    void read_runs(TakeFn take, void* context) override { read_windows(take, context); }

    // Calls take(first_record, headers) for each window in turn, the headers valid during the
    // call. The fault that ends a read leaves take's frames without unwinding them, so take
    // holds no object with a destructor while it reads the headers.
    template <class Take>
    void read(Take&& take) {
        read_windows(
            [](void* t, std::int64_t first, std::span<const std::byte> headers) {
                (*static_cast<std::remove_reference_t<Take>*>(t))(first, headers);
            },
            &take);
    }

private:
    void read_windows(TakeFn take, void* context);

    RecordFile file_;
    std::string path_;  // as given, for error texts
    std::int64_t count_;
    std::size_t window_;
};

}  // namespace varnelle
