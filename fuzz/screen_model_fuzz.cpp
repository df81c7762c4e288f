// Fuzz target: output bytes through the screen model's ANSI interpreter: the cursor stays on
// the screen, and a sequence cut between two writes draws what it draws whole.
#include "fuzz_check.h"
#include "platform/screen_model.h"

namespace {

using varnelle::ScreenModel;

void check_cursor(const ScreenModel& m) {
    const bool on = m.cursor_row() >= 1 && m.cursor_row() <= ScreenModel::kRows &&
                    m.cursor_col() >= 1 && m.cursor_col() <= ScreenModel::kCols;
    varnelle::fuzz::check(on, "cursor off the screen", [&] {
        return std::to_string(m.cursor_row()) + "," + std::to_string(m.cursor_col());
    });
    varnelle::fuzz::check(m.window_top() >= 1 && m.window_top() <= m.window_bottom() &&
                              m.window_bottom() <= ScreenModel::kRows,
                          "window off the screen");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: the window (text window alone, or with the status lines) and where the
    // output is cut in two.
    const bool full = (data[0] & 1) != 0;
    const std::string_view text = varnelle::fuzz::as_text(data + 1, size - 1);
    const std::size_t cut = text.empty() ? 0 : (data[0] >> 1) % (text.size() + 1);

    ScreenModel whole, pieces;
    for (ScreenModel* m : {&whole, &pieces})
        if (full) m->set_window(1, ScreenModel::kRows);
    whole.feed(text);
    check_cursor(whole);
    pieces.feed(text.substr(0, cut));
    check_cursor(pieces);
    pieces.feed(text.substr(cut));
    check_cursor(pieces);
    varnelle::fuzz::check(pieces.same_picture(whole),
                          "the picture depends on where the output was cut");
    varnelle::fuzz::check(pieces.attr() == whole.attr(),
                          "the colour depends on where the output was cut");

    // Drawing the picture for a terminal must not fall over either.
    (void)varnelle::screen_draw(nullptr, whole, true);
    (void)varnelle::screen_draw(&pieces, whole, false);
    return 0;
}
