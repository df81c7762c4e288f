// Fuzz target: bytes from a telnet peer through the door's telnet filter, whole and cut into
// pieces; the door's own data going out with its 255s doubled.
#include "fuzz_check.h"
#include "platform/telnet.h"

namespace {

// `raw` in pieces whose lengths come from `cuts` (0 gives the rest in one piece).
template <class Take>
void in_pieces(std::string_view raw, std::string_view cuts, Take take) {
    std::size_t at = 0, k = 0;
    while (at < raw.size()) {
        std::size_t n = k < cuts.size() ? static_cast<unsigned char>(cuts[k++]) % 8 : 0;
        if (n == 0) n = raw.size() - at;
        n = std::min(n, raw.size() - at);
        take(raw.substr(at, n));
        at += n;
    }
}

struct Received {
    std::string data, wire;
};

Received receive_in_pieces(std::string_view raw, std::string_view cuts) {
    varnelle::Telnet telnet;
    Received r;
    telnet.start(r.wire);
    in_pieces(raw, cuts, [&](std::string_view piece) { telnet.receive(piece, r.data, r.wire); });
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using varnelle::fuzz::check;
    using varnelle::fuzz::shown;
    const std::string_view input = varnelle::fuzz::as_text(bytes, size);
    // The first half of the input also says where the pieces are cut.
    const Received whole = receive_in_pieces(input, {});
    const Received cut = receive_in_pieces(input, input.substr(0, input.size() / 2));
    // A client's COMPRESS2 never reaches the parser, so nothing depends on the cuts.
    check(cut.data == whole.data, "the caller's data depends on how the input was cut",
          [&] { return shown(whole.data) + " | " + shown(cut.data); });
    check(cut.wire == whole.wire, "the answers depend on how the input was cut",
          [&] { return shown(whole.wire) + " | " + shown(cut.wire); });
    // Without IAC the input is all data: only the NUL or LF right after a CR goes.
    if (input.find('\xFF') == std::string_view::npos) {
        std::string plain;
        for (std::size_t i = 0; i < input.size(); ++i)
            if (!(i > 0 && input[i - 1] == '\r' && (input[i] == '\0' || input[i] == '\n')))
                plain += input[i];
        check(whole.data == plain, "plain data was changed",
              [&] { return shown(input) + " | " + shown(whole.data); });
    }

    // Going out: every 255 doubled, nothing else touched.
    varnelle::Telnet out;
    std::string wire;
    out.send(input, wire);
    std::string undoubled;
    for (std::size_t i = 0; i < wire.size(); ++i) {
        undoubled += wire[i];
        if (wire[i] == '\xFF') {
            check(i + 1 < wire.size() && wire[i + 1] == '\xFF', "a 255 went out alone",
                  [&] { return shown(wire); });
            ++i;
        }
    }
    check(undoubled == input, "data going out was changed", [&] { return shown(wire); });
    return 0;
}
