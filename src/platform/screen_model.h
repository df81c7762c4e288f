// The DOS console with its ANSI driver as a model: 80 x 25 cells of a CP437 character and a
// PC attribute; rows 1 to 23 scroll as the text window, rows 24 and 25 hold the status lines.
// No I/O here: bytes in, cells out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace varnelle {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;  // background x 16 + blink x 128 + foreground
    bool operator==(const Cell&) const = default;
};

class ScreenModel {
public:
    static constexpr int kRows = 25;
    static constexpr int kCols = 80;

    ScreenModel();
    // Interprets outgoing bytes as ANSI.SYS would: CSI H/f, A-D, s/u, m, J, K; CR, LF, BS, FF,
    // BEL (ignored); every other byte is stored as a glyph at the cursor. A sequence split
    // across calls goes on where the last call left it.
    void feed(std::string_view bytes);

    // The scrolling window (rows, 1-based, inclusive): 1..23 normally, 1..25 while the status
    // lines are drawn. The cursor stays where it is.
    void set_window(int top, int bottom);
    int window_top() const { return top_; }
    int window_bottom() const { return bottom_; }

    // Cells written directly, as the BIOS did: no cursor move, no scrolling; off-screen
    // positions are ignored.
    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr);
    // The cell at (row, col); a blank in 7 on 0 off the screen.
    Cell cell(int row, int col) const;
    void clear_rows(int first, int last, std::uint8_t attr);
    // Clamped to the screen.
    void set_cursor(int row, int col);
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    // The attribute that glyphs and erasures get (set by SGR).
    std::uint8_t attr() const { return attr_; }
    void set_attr(std::uint8_t a) { attr_ = a; }
    void set_cursor_visible(bool v) { cursor_visible_ = v; }
    bool cursor_visible() const { return cursor_visible_; }

    // Row text as UTF-8 (CP437 glyphs), trailing blanks kept; for tests and golden screens.
    std::string row_text(int row) const;
    // The 4000 bytes of the text page as 2000 words, row by row: attribute x 256 + character
    // (SCRSAVE).
    std::array<std::uint16_t, kRows * kCols> save() const;
    // Same cells, cursor and visibility (parser and window state not compared).
    bool same_picture(const ScreenModel& other) const;

private:
    // Where the outgoing bytes stand: plain text, after ESC, inside ESC [ ... up to its final
    // byte.
    enum class Parse { kText, kEscape, kCsi };

    void text_byte(std::uint8_t b);
    void escape_byte(std::uint8_t b);
    void csi_byte(std::uint8_t b);
    void glyph(std::uint8_t ch);
    void linefeed();
    void scroll_up();
    void erase(int row, int from_col, int to_col);
    void csi(char final_byte);
    void sgr(int p);
    Cell& at(int row, int col) { return cells_[(row - 1) * kCols + (col - 1)]; }
    std::array<Cell, kRows * kCols> cells_{};
    int row_ = 1, col_ = 1;
    int top_ = 1, bottom_ = 23;
    int saved_row_ = 1, saved_col_ = 1;
    std::uint8_t attr_ = 0x07;
    bool cursor_visible_ = true;
    // A glyph written in column 80 leaves the cursor there; the next glyph goes to column 1
    // of the next row (scrolling at the window's foot), so an 80-column line ended by CR LF
    // takes one row, not two.
    bool wrap_pending_ = false;
    Parse parse_ = Parse::kText;
    std::string params_;  // the open CSI's parameter bytes
};

// Which rows of the model a terminal shows: `text_rows` rows of the text window from
// `first_text_row` at the top, and the two status lines straight below them. The whole screen
// by default; a terminal of 24 rows shows 22 rows of the window.
struct ScreenFit {
    int first_text_row = 1;
    int text_rows = 23;
    bool operator==(const ScreenFit&) const = default;
    // The terminal row that shows model row `row`, 0 when none does.
    int terminal_row(int row) const;
    int rows_used() const { return text_rows + 2; }
};

// The terminal output that turns a screen showing `last` into `next` (full redraw when
// `last` is null): cursor moves, SGR colours, glyphs as UTF-8 or raw bytes. Both pictures are
// shown through the same `fit`.
std::string screen_draw(const ScreenModel* last, const ScreenModel& next, bool utf8, const ScreenFit& fit = {});

}  // namespace varnelle
