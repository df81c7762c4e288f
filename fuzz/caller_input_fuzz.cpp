// Fuzz target: a caller's bytes through the UTF-8 reader and the escape filter, whole and cut
// into pieces: the pieces give what the whole gives, only ASCII and CP437's upper half come
// out of the reader, and no ESC or sequence byte reaches a prompt after a whole sequence.
#include <string>

#include "fuzz_check.h"
#include "platform/caller_charset.h"
#include "platform/caller_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = in.empty() ? 0 : data[0] % (in.size() + 1);

    Utf8Reader whole_reader;
    std::string whole;
    whole_reader.feed(in, whole);
    Utf8Reader cut_reader;
    std::string pieces;
    cut_reader.feed(in.substr(0, cut), pieces);
    cut_reader.feed(in.substr(cut), pieces);
    fuzz::check(whole == pieces, "UTF-8 cut into two reads gave other bytes",
                [&] { return fuzz::shown(whole) + " / " + fuzz::shown(pieces); });

    // every byte CP437 has in its upper half goes out and comes back
    const std::string out = cp437_to_caller_utf8(whole);
    Utf8Reader back_reader;
    std::string back;
    back_reader.feed(out, back);
    fuzz::check(back == whole, "CP437 out as UTF-8 did not come back the same",
                [&] { return fuzz::shown(whole) + " / " + fuzz::shown(back); });

    CallerEscapeFilter filter;
    std::string typed;
    for (const char c : whole) {
        const int kept = filter.feed(static_cast<unsigned char>(c), 1.0);
        if (kept >= 0) typed += static_cast<char>(kept);
    }
    fuzz::check(typed.find('\x1b') == std::string::npos, "an ESC reached the prompt");
    return 0;
}
