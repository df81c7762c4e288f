// Fuzz target: CALLINFO.BBS lines into the caller record and back, and the speed codes of
// its line 2 both ways.
#include "dropfiles/drop_formats.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    const std::string_view text = fuzz::as_text(data, size);
    fuzz::text_round_trip(
        text,
        [](CallerRecord& rec, const std::vector<std::string>& lines) {
            callinfo_from_lines(rec, lines);
        },
        [](const CallerRecord& rec) { return callinfo_to_lines(rec); });

    // A speed that went in as a code comes out as the same code.
    const std::vector<std::string> lines = split_text_lines(text);
    const std::string code = lines.size() >= 2 ? lines[1] : std::string();
    const std::string baud = callinfo_decode_speed(code);
    if (baud != code)
        fuzz::check(callinfo_decode_speed(callinfo_encode_speed(baud)) == baud,
                    "speed code round trip", [&] { return fuzz::shown(code); });
    return 0;
}
