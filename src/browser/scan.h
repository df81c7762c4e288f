// The scan of a conference: one pass over its headers that writes a list line for every
// message the caller may see and builds the thread index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// One message as a source that has its fields at hand (a linked base) hands it to the scan:
// the texts as the host's header would hold them (at most 60 bytes, no NUL), each readable
// for kScanReadable bytes from its start whatever its length; the date's eight bytes as the
// list shows them; the number and the host's flags.
inline constexpr std::size_t kScanReadable = 48;
struct ScanMessage {
    const std::byte* from = nullptr;
    std::size_t from_length = 0;
    const std::byte* to = nullptr;
    std::size_t to_length = 0;
    const std::byte* subject = nullptr;
    std::size_t subject_length = 0;
    const std::byte* date = nullptr;
    std::int32_t number = 0;
    std::uint8_t flags = 0;
};

// The scan fed one message at a time, the messages taking the header record numbers 1, 2, ...
// in the order they are added: the stages of scan_files after its read, into the list work
// file and the thread work file at the paths given. `most`: the messages there can be at most
// (it sizes the thread index, and the helper threads as for a header file of as many).
class MessageScan {
public:
    MessageScan(std::int64_t most, std::string_view list_path, std::string_view thread_path,
                const Viewer& viewer, std::size_t window = kScanWindow);
    ~MessageScan();
    MessageScan(const MessageScan&) = delete;
    MessageScan& operator=(const MessageScan&) = delete;

    void add(const ScanMessage& m);
    // Every line written and the threads counted; the result's headers are the messages added.
    ScanResult finish();

    struct Stages;  // the stages, which scan_files shares

private:
    std::unique_ptr<Stages> stages_;
};

// The first `size` bytes of an open file read through a mapping of them: body(context, bytes)
// runs once over them. The fault of a page past the end of a file that shrinks meanwhile ends
// the read with DoorError 62 naming `label`: it leaves body's frames without unwinding them,
// so body holds no object with a destructor while it reads the bytes.
void read_through_mapping(int fd, std::uint64_t size, const std::string& label,
                          void (*body)(void* context, std::span<const std::byte> bytes), void* context);

// The scan's read stage: the whole headers a header file holds when it is opened, read a
// window at a time (for a large conference, mapped a few windows ahead on a thread of its
// own). Headers added meanwhile are not read. A file that shrinks meanwhile ends
// the read with DoorError 62 "Input Past End": the headers of a window are read only inside
// `take`, and the fault of a page past the file's new end is turned into that error there.
class HeaderWindows {
public:
    // `window`: the bytes mapped at a time, a whole number of pages and of headers.
    explicit HeaderWindows(std::string_view header_path, std::size_t window = kScanWindow);
    HeaderWindows(const HeaderWindows&) = delete;
    HeaderWindows& operator=(const HeaderWindows&) = delete;

    std::int64_t count() const { return count_; }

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
    using TakeFn = void (*)(void* context, std::int64_t first_record, std::span<const std::byte> headers);
    void read_windows(TakeFn take, void* context);

    RecordFile file_;
    std::string path_;  // as given, for error texts
    std::int64_t count_;
    std::size_t window_;
};

}  // namespace varnelle
