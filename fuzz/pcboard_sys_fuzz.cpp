// Fuzz target: PCBOARD.SYS bytes into the caller record and back, for kinds 1 and 2.
#include "dropfiles/drop_formats.h"
#include "fuzz_check.h"

namespace {

using varnelle::CallerRecord;

void round_trip(std::span<const std::byte> bytes, int kind) {
    CallerRecord first;
    try {
        varnelle::pcboard_sys_from_bytes(first, bytes, kind);
    } catch (const varnelle::DropFileRefused&) {
        return;  // an empty connect speed: the door ends silently
    }
    const std::vector<std::byte> written = varnelle::pcboard_sys_to_bytes(first, kind);
    varnelle::fuzz::check(written.size() == std::max(bytes.size(), varnelle::kPcboardSysSize),
                          "written PCBOARD.SYS is not the read length (at least 128)");
    // Bytes past the record are the host's: they go back as they came.
    for (std::size_t i = varnelle::kPcboardSysSize; i < bytes.size(); ++i)
        varnelle::fuzz::check(written[i] == bytes[i], "a byte past the record changed");

    CallerRecord second;
    try {
        varnelle::pcboard_sys_from_bytes(second, written, kind);
    } catch (const varnelle::DropFileRefused&) {
        varnelle::fuzz::fail("the door's own PCBOARD.SYS is refused on reading it back");
    }
    varnelle::fuzz::check(varnelle::pcboard_sys_to_bytes(second, kind) == written,
                          "writing back is not stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    round_trip(varnelle::fuzz::as_bytes(data, size), 1);
    round_trip(varnelle::fuzz::as_bytes(data, size), 2);
    return 0;
}
