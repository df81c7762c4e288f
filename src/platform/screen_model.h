// The DOS console with its ANSI driver as a model: 80 x 25 cells of a CP437 character and a
// PC attribute; rows 1 to 23 scroll as the text window, rows 24 and 25 hold the status lines.
// No I/O here: bytes in, cells out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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
    // BEL (ignored); every other byte is stored as a glyph at the cursor.
    void feed(std::string_view bytes);

    // The scrolling window (rows, 1-based, inclusive): 1..23 normally, 1..25 while the status
    // lines are drawn.
    void set_window(int top, int bottom);
    int window_bottom() const { return bottom_; }

    void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr);  // direct, as the BIOS
    Cell cell(int row, int col) const;
    void clear_rows(int first, int last, std::uint8_t attr);
    void set_cursor(int row, int col);
    int cursor_row() const { return row_; }
    int cursor_col() const { return col_; }
    std::uint8_t attr() const { return attr_; }
    void set_attr(std::uint8_t a) { attr_ = a; }
    void set_cursor_visible(bool v) { cursor_visible_ = v; }
    bool cursor_visible() const { return cursor_visible_; }

    // Row text as UTF-8 (CP437 glyphs), trailing blanks kept; for tests and golden screens.
    std::string row_text(int row) const;
    // The 4000 bytes of the text page: character then attribute per cell (SCRSAVE).
    std::array<std::uint16_t, kRows * kCols> save() const;

private:
    void linefeed();
    void csi(char final_byte);
    std::array<Cell, kRows * kCols> cells_{};
    int row_ = 1, col_ = 1;
    int top_ = 1, bottom_ = 23;
    int saved_row_ = 1, saved_col_ = 1;
    std::uint8_t attr_ = 0x07;
    bool cursor_visible_ = true;
    // escape parser state
    int esc_state_ = 0;
    std::string params_;
};

// CP437 glyph as UTF-8.
std::string cp437_to_utf8(std::uint8_t ch);

// The terminal output that turns a screen showing `last` into `next` (full redraw when
// `last` is null): cursor moves, SGR colours, glyphs as UTF-8 or raw bytes.
std::string screen_draw(const ScreenModel* last, const ScreenModel& next, bool utf8);

}  // namespace varnelle
