// The local text screen saved around a chat or a shell, and sent back to both screens
// afterwards, so that the caller sees the door's last 23 rows again.
#include <algorithm>
#include <string>

#include "door/caller_screen.h"
#include "door/display.h"
#include "door/sysop.h"
#include "door/session_state.h"
#include "platform/console.h"

namespace varnelle {

namespace {

constexpr int kTextRows = 23;  // rows 24 and 25 belong to the status lines
constexpr int kColumns = 80;

// A PC text attribute split as DISPLAY takes it.
struct CellColour {
    int foreground;  // 0 to 15
    int background;  // 0 to 7
    int blink;       // 1 or 0
    bool operator==(const CellColour&) const = default;
};

CellColour split_attribute(std::uint8_t attr) {
    return {.foreground = attr & 0x0F, .background = (attr >> 4) & 0x07, .blink = (attr & 0x80) ? 1 : 0};
}

void show(const std::string& text, const CellColour& c, int newline) {
    DISPLAY(std::string_view{text}, {.foreground = c.foreground,
                                     .background = c.background,
                                     .blink = c.blink != 0,
                                     .newline = newline != 0});
}

}  // namespace

// The page and the fast switch choose video memory and retrace timing on a PC; the console
// keeps one page, read at once. Once the sysop's screen has lost the caller's (the local
// display was off), the text rows come from the kit's copy of the caller's screen.
void SCRSAVE(ScreenBuffer& buffer, int /*page*/, int /*fast*/) {
    buffer = console().model().save();
    if (!local_screen_is_callers()) {
        const ScreenBuffer callers = caller_screen().save();
        std::copy_n(callers.begin(), kTextRows * kColumns, buffer.begin());
    }
}

void REPAINT(const ScreenBuffer& buffer) {
    CLRSCR(0);
    CellColour previous = split_attribute(static_cast<std::uint8_t>(buffer[0] >> 8));
    std::string run;
    for (int row = 1; row <= kTextRows; ++row) {
        CellColour current = previous;
        for (int col = 1; col <= kColumns; ++col) {
            const std::uint16_t cell = buffer[static_cast<std::size_t>((row - 1) * kColumns + (col - 1))];
            const char ch = static_cast<char>(cell & 0xFF);
            current = split_attribute(static_cast<std::uint8_t>(cell >> 8));
            if (current == previous) {
                run += ch;
            } else {
                if (!run.empty()) show(run, previous, 0);
                show(std::string(1, ch), current, 0);
                run.clear();
            }
            previous = current;
        }
        show(run, current, row < kTextRows ? 1 : 0);
        run.clear();
    }
}

InterruptedScreen save_interrupted_screen() {
    InterruptedScreen saved{.screen = {}, .row = session.cursor_row, .col = session.cursor_col,
                            .input = session.input_text};
    SCRSAVE(saved.screen, 0, 1);
    return saved;
}

void restore_interrupted_screen(const InterruptedScreen& saved) {
    REPAINT(saved.screen);
    session.cursor_row = saved.row;
    session.cursor_col = saved.col;
    DISPLAY(std::string_view{""}, {.row = saved.row, .column = saved.col});
    session.input_text = saved.input;
}

}  // namespace varnelle
