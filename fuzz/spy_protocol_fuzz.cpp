// Fuzz target: the node spy's stream. The input goes through the door's key reader (what a
// spy sends) and the spy's screen reader (what a door sends), whole and cut in two; and the
// frames the door writes for two screens made from the input read back as those screens.
#include "fuzz_check.h"
#include "platform/spy_protocol.h"

namespace {

using varnelle::ScreenModel;
using varnelle::SpyKeyReader;
using varnelle::SpyScreenReader;

void check_cursor(const ScreenModel& m) {
    varnelle::fuzz::check(m.cursor_row() >= 1 && m.cursor_row() <= ScreenModel::kRows && m.cursor_col() >= 1 &&
                              m.cursor_col() <= ScreenModel::kCols,
                          "cursor off the screen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: where the input is cut in two.
    const std::string_view stream = varnelle::fuzz::as_text(data + 1, size - 1);
    const std::size_t cut = stream.empty() ? 0 : data[0] % (stream.size() + 1);

    // What a spy sends: only key codes the console's decoder gives come out, the same whether
    // the stream came whole or in two pieces, and nothing after the first bad frame.
    SpyKeyReader whole_keys, cut_keys;
    std::vector<int> keys, keys_cut;
    const bool ok = whole_keys.feed(stream, keys);
    const bool first_ok = cut_keys.feed(stream.substr(0, cut), keys_cut);
    const bool second_ok = cut_keys.feed(stream.substr(cut), keys_cut);  // fed even after a bad first piece
    const bool ok_cut = first_ok && second_ok;
    varnelle::fuzz::check(ok == ok_cut, "the key stream's verdict depends on where it was cut");
    varnelle::fuzz::check(keys == keys_cut, "the keys depend on where the stream was cut");
    for (int k : keys) varnelle::fuzz::check(varnelle::spy_key_code_valid(k), "a key code no key has");

    // What a door sends: the spy's screen is the same whole or cut, its cursor on the screen.
    SpyScreenReader whole_screen, cut_screen;
    ScreenModel a, b;
    const auto state = whole_screen.feed(stream, a);
    cut_screen.feed(stream.substr(0, cut), b);
    const auto state_cut = cut_screen.feed(stream.substr(cut), b);
    varnelle::fuzz::check(state == state_cut, "the screen stream's state depends on where it was cut");
    varnelle::fuzz::check(a.same_picture(b), "the spy's screen depends on where the stream was cut");
    check_cursor(a);

    // The door's own frames: two screens made by the ANSI interpreter from the input's halves
    // read back exactly.
    ScreenModel first, second;
    first.feed(stream.substr(0, cut));
    second = first;
    second.feed(stream.substr(cut));
    const std::string frames = varnelle::spy_hello_frame(data[0]) + varnelle::spy_picture_frame(first) +
                               varnelle::spy_change_frames(first, second) + varnelle::spy_end_frame(data[0]);
    SpyScreenReader reader;
    ScreenModel copy;
    varnelle::fuzz::check(reader.feed(frames, copy) == SpyScreenReader::State::kEnded, "the door's frames refused");
    varnelle::fuzz::check(copy.same_picture(second), "the door's frames read back as another screen");
    return 0;
}
