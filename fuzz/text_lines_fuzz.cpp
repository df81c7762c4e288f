// Fuzz target: a text file's bytes cut into lines: no line holds an end of line, and the
// lines written back with CR LF read back the same.
#include "fuzz_check.h"
#include "platform/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    const std::string_view bytes = fuzz::as_text(data, size);
    const std::vector<std::string> lines = split_text_lines(bytes);
    std::size_t held = 0;
    for (const auto& l : lines) {
        fuzz::check(l.find_first_of("\r\n\x1A") == std::string::npos,
                    "a line holds CR, LF or Ctrl-Z", [&] { return fuzz::shown(l); });
        held += l.size();
    }
    fuzz::check(held <= bytes.size(), "the lines hold more than the file");
    fuzz::check(split_text_lines(fuzz::joined_crlf(lines)) == lines,
                "lines written back read differently", [&] { return fuzz::lines_shown(lines); });
    return 0;
}
