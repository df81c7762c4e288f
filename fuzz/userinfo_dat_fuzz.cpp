// Fuzz target: USERINFO.DAT lines into the caller record and back.
#include "dropfiles/drop_formats.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    fuzz::text_round_trip(
        fuzz::as_text(data, size),
        [](CallerRecord& rec, const std::vector<std::string>& lines) {
            userinfo_from_lines(rec, lines);
        },
        [](const CallerRecord& rec) { return userinfo_to_lines(rec); });
    return 0;
}
