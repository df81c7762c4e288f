// Fuzz target: terminal input bytes through the key decoder, with and without UTF-8; a byte
// 0x00 in the input stands for the pause after which a cut-off sequence ends.
#include "fuzz_check.h"
#include "platform/key_decoder.h"

namespace {

// An ordinary key is its character code 1 to 255 (NUL never comes through as a key), an
// extended key its scan code x 256.
bool is_pc_key(int k) {
    return (k >= 1 && k <= 255) || (k >= 0x100 && k <= 0xFF00 && (k & 0xFF) == 0);
}

void check_keys(const std::vector<int>& keys) {
    for (int k : keys)
        varnelle::fuzz::check(is_pc_key(k), "not a PC key code", [&] { return std::to_string(k); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool utf8 : {false, true}) {
        varnelle::KeyDecoder decoder;
        decoder.set_utf8(utf8);
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == 0) {
                check_keys(decoder.timeout());
                varnelle::fuzz::check(!decoder.pending(), "a sequence left open after the pause");
            } else {
                check_keys(decoder.feed(data[i]));
            }
        }
        check_keys(decoder.timeout());
        varnelle::fuzz::check(!decoder.pending(), "a sequence left open after the pause");
    }
    return 0;
}
