// The scan of a conference: one pass over its headers that writes a list line for every
// message the caller may see and builds the thread index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// file; shows the "Scanning" line first. Sets browser.listed_count and thread_count. A header
// with a text field that fills its width without a NUL is listed with the field taken to its
// width, and the diagnostics name the first such header once.
void scan_conference();

// The scan without its screen line, on explicit files: header file, list work file and
// thread work file paths. Returns the listed count and the thread count, and how many
// headers have a text field without a NUL, with the first one's record number (0 if none).
struct ScanResult {
    std::int64_t listed = 0;
    std::int64_t threads = 0;
    std::int64_t unterminated = 0;
    std::int64_t first_unterminated = 0;
};
ScanResult scan_files(std::string_view header_path, std::string_view list_path,
                      std::string_view thread_path, const Viewer& viewer);

// The scan's read stage: the whole headers a header file holds when it is opened, a block at
// a time. Headers added meanwhile are not read; a file that shrinks meanwhile ends the read
// with DoorError 62 "Input Past End".
inline constexpr std::size_t kScanBlock = std::size_t{1} << 20;  // bytes, whole headers
class HeaderBlocks {
public:
    explicit HeaderBlocks(std::string_view header_path);

    std::int64_t count() const { return count_; }
    // The next block's headers (empty after the last), valid until the next call; the record
    // number of its first header in first_record().
    std::span<const std::byte> next();
    std::int64_t first_record() const { return first_; }

private:
    RecordFile file_;
    std::int64_t count_;
    std::int64_t first_ = 1;
    std::int64_t next_ = 1;
    std::vector<std::byte> buffer_;
};

}  // namespace varnelle
