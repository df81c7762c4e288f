// Fuzz target: the colour-code language of DISPLAY. The first byte picks the colours, the
// blink, whether codes are taken and whether the caller has colour; the rest is the text.
#include "door/display.h"
#include "dropfiles/caller_record.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    // Text longer than a screen's worth of prompts is no use here: every code pair rebuilds
    // the text, so the cost grows with the square of the length.
    const std::string_view text = fuzz::as_text(data + 1, std::min<std::size_t>(size - 1, 4096));
    caller.colour = (pick & 0x80) ? -1 : 0;
    const int foreground = pick & 0x0F;
    const int background = (pick >> 4) & 0x07;
    for (int blink : {0, 1})
        for (int codes : {0, 1}) {
            const DisplayParts parts = display_parts(text, foreground, background, blink, codes);
            fuzz::check(parts.plain.size() <= text.size(),
                        "the plain copy is longer than the text");
            if (codes == 0)
                fuzz::check(parts.plain == text, "the plain copy changed without colour codes");
            // Codes and marks give way to longer colour sequences: no character of the text is
            // lost.
            fuzz::check(parts.coloured.size() >= parts.plain.size(),
                        "the coloured text lost characters");
        }
    return 0;
}
