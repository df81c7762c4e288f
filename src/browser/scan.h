// The scan of a conference: one pass over its headers that writes a list line for every
// message the caller may see and builds the thread index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnelle {

// Whether the caller sees a message with these header flags and names: deleted ones only at
// sysop level; private ones only by writer, addressee (user name or alias, any letter case,
// the header's trailing blanks ignored) or at sysop level.
struct Viewer {
    std::string user_name;
    std::string alias;
    std::int32_t security_level = 0;
    std::int32_t sysop_level = 0;
};
bool message_visible(const Viewer& viewer, std::uint8_t flags, std::string_view from,
                     std::string_view to);

// Scans the current conference (browser state) into the list work file and the thread work
// file; shows the "Scanning" line first. Sets browser.listed_count and thread_count.
void scan_conference();

// The scan reads the header file in blocks of this many bytes (a whole number of headers).
inline constexpr std::size_t kScanReadBlock = std::size_t{1} << 20;

// The scan without its screen line, on explicit files: header file, list work file and
// thread work file paths. Returns listed count and thread count.
struct ScanResult {
    std::int64_t listed = 0;
    std::int64_t threads = 0;
};
ScanResult scan_files(std::string_view header_path, std::string_view list_path,
                      std::string_view thread_path, const Viewer& viewer);

}  // namespace varnelle
