// Fuzz target: PCBOARD.DAT lines (the users-file path and the sysop flag line).
#include "dropfiles/drop_formats.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    const std::vector<std::string> lines = split_text_lines(fuzz::as_text(data, size));
    for (const char* flag : {"", " ", "X"}) {
        CallerRecord rec;
        rec.sysop_flag_char = flag;
        try {
            pcboard_dat_from_lines(rec, lines);
        } catch (const DoorError& e) {
            fuzz::check(e.code == 62 && lines.size() < kPcboardDatLines,
                        "PCBOARD.DAT refused unexpectedly", [&] { return std::to_string(e.code); });
        }
    }
    return 0;
}
