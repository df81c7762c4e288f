// What the fuzz targets share: the libFuzzer entry point's declaration, a check that
// aborts with a readable account, the fixed clock of the drop-file readers, and the
// round trip that every text drop-file format must survive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/drop_kinds.h"
#include "platform/clock.h"
#include "platform/door_error.h"
#include "platform/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace varnelle::fuzz {

// Printable form of a byte string for failure reports.
inline std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", std::string(detail).c_str());
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}
// `detail` is a callable giving the account of the failure; it runs only when the check fails,
// so that a passing check costs no string work.
template <class Detail>
void check(bool ok, const char* what, Detail&& detail) {
    if (!ok) fail(what, detail());
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
inline std::span<const std::byte> as_bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const std::byte*>(data), size};
}

// The readers take the clock as an argument; a fixed one keeps every run reproducible.
inline constexpr LocalTime kNow{
    .year = 1996, .month = 3, .day = 14, .hour = 21, .minute = 7, .second = 42};

// The file a text writer produces, as write_text_lines lays it down (CR LF after each line).
inline std::string joined_crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

inline std::string lines_shown(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += "\n    " + std::to_string(i + 1) + ": \"" + shown(lines[i]) + "\"";
    return out;
}

// Reads `lines` with `read` into a fresh record and writes it back with `write`. A refusal is
// an answer, not a fault, when `own` is false; for the door's own file it is a fault.
template <class Read, class Write>
bool read_and_write(const std::vector<std::string>& lines, Read read, Write write, bool own,
                    std::vector<std::string>& written) {
    CallerRecord rec;
    try {
        read(rec, lines);
    } catch (const DoorError& e) {
        if (own)
            fail("the door's own file is refused on reading it back",
                 "error " + std::to_string(e.code) + " " + e.detail + lines_shown(lines));
        return false;
    } catch (const DropFileRefused& e) {
        if (own)
            fail("the door's own file is refused on reading it back",
                 e.message + lines_shown(lines));
        return false;
    }
    written = write(rec);
    for (const auto& l : written)
        check(l.find_first_of("\r\n\x1A") == std::string::npos,
              "a written line holds CR, LF or Ctrl-Z", [&] { return shown(l); });
    return true;
}

// A text drop file read from arbitrary bytes and written back, then its own writing read and
// written again, twice. Where a format reads and writes a line differently (HALVIC.SYS line 14
// reads "0" as the connect speed but writes "LOCAL" as "0") the first writing may differ from
// the second; from there on the file must stay as it is, or a drop file would drift a little
// more every time the door hands it back to the host.
template <class Read, class Write>
void text_round_trip(std::string_view bytes, Read read, Write write) {
    std::vector<std::string> first, second, third;
    if (!read_and_write(split_text_lines(bytes), read, write, false, first)) return;
    read_and_write(split_text_lines(joined_crlf(first)), read, write, true, second);
    read_and_write(split_text_lines(joined_crlf(second)), read, write, true, third);
    if (third != second) {
        std::string detail;
        const std::size_t n = std::max(second.size(), third.size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::string a = i < second.size() ? second[i] : "<none>";
            const std::string b = i < third.size() ? third[i] : "<none>";
            if (a != b)
                detail += "line " + std::to_string(i + 1) + ": \"" + shown(a) + "\" then \"" +
                          shown(b) + "\"\n  ";
        }
        fail("writing back does not settle", detail);
    }
}

}  // namespace varnelle::fuzz
