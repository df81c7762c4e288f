// Fuzz target: the one line of GTUSER.BBS (read only: the door writes no GTUSER.BBS back).
#include "dropfiles/drop_formats.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    const std::vector<std::string> lines = split_text_lines(fuzz::as_text(data, size));
    CallerRecord rec;
    try {
        gtuser_from_line(rec, lines.empty() ? std::string_view() : std::string_view(lines.front()),
                         fuzz::kNow);
    } catch (const DoorError& e) {
        fuzz::check(e.code == 5, "GTUSER.BBS refused with an unexpected error code",
                    [&] { return std::to_string(e.code); });
    }
    return 0;
}
