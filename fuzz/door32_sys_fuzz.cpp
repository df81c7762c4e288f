// Fuzz target: DOOR32.SYS lines into the caller record (read only): a remote line either has
// a descriptor number or is refused with a message naming line 2.
#include "dropfiles/drop_formats.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    const std::vector<std::string> lines = split_text_lines(fuzz::as_text(data, size));
    CallerRecord rec;
    try {
        door32_from_lines(rec, lines, fuzz::kNow);
        fuzz::check(rec.node >= 1, "DOOR32.SYS gave a node below 1");
        fuzz::check((rec.line_handle >= 0) == (rec.connect_baud != "LOCAL" || rec.line_comm_type != 0),
                    "DOOR32.SYS: a remote line without a handle, or a local one with one");
    } catch (const DropFileRefused& refused) {
        fuzz::check(refused.message.starts_with("DOOR32.SYS"), "DOOR32.SYS refused without naming itself",
                    [&] { return fuzz::shown(refused.message); });
    }
    return 0;
}
