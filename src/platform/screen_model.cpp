// The local screen as the DOS console with ANSI.SYS kept it, and the drawing of that screen
// onto the sysop's terminal.
#include "platform/screen_model.h"

#include <algorithm>
#include <vector>

namespace varnelle {
namespace {

constexpr char kEsc = 27;
constexpr int kTextRows = 23;  // the text window; rows 24 and 25 hold the status lines
constexpr std::size_t kMaxParams = 32;  // longer parameter strings are cut, not stored

// ANSI colour order (red 1, blue 4) against the PC's (blue 1, red 4); the map is its own
// inverse.
constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::vector<int> parse_params(std::string_view s) {
    std::vector<int> out;
    int value = -1;  // -1: empty parameter, the default applies
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 9999);
        } else if (c == ';') {
            out.push_back(value);
            value = -1;
        }
    }
    out.push_back(value);
    return out;
}

int param(const std::vector<int>& p, std::size_t i, int fallback) {
    return i < p.size() && p[i] > 0 ? p[i] : fallback;
}

}  // namespace

ScreenModel::ScreenModel() = default;

void ScreenModel::feed(std::string_view bytes) {
    for (char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        switch (parse_) {
            case Parse::kText: text_byte(b); break;
            case Parse::kEscape: escape_byte(b); break;
            case Parse::kCsi: csi_byte(b); break;
        }
    }
}

void ScreenModel::escape_byte(std::uint8_t b) {
    parse_ = Parse::kText;
    if (b == '[') {
        parse_ = Parse::kCsi;
        params_.clear();
        return;
    }
    text_byte(b);  // ESC before anything else is dropped; the byte counts on its own
}

void ScreenModel::csi_byte(std::uint8_t b) {
    if (b >= 0x40 && b <= 0x7E) {
        parse_ = Parse::kText;
        csi(static_cast<char>(b));
    } else if (b >= 0x20 && b <= 0x3F) {
        if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
    } else {
        parse_ = Parse::kText;  // a broken sequence ends; the byte counts on its own
        text_byte(b);
    }
}

void ScreenModel::text_byte(std::uint8_t b) {
    switch (b) {
        case kEsc: parse_ = Parse::kEscape; break;
        case '\r': col_ = 1; wrap_pending_ = false; break;
        case '\n': linefeed(); wrap_pending_ = false; break;
        case '\b':
            if (col_ > 1) --col_;
            wrap_pending_ = false;
            break;
        case '\f':
            clear_rows(top_, bottom_, attr_);
            row_ = top_, col_ = 1;
            wrap_pending_ = false;
            break;
        case '\a': break;
        default: glyph(b); break;
    }
}

void ScreenModel::glyph(std::uint8_t ch) {
    if (wrap_pending_) {
        wrap_pending_ = false;
        col_ = 1;
        linefeed();
    }
    at(row_, col_) = Cell{ch, attr_};
    if (col_ == kCols)
        wrap_pending_ = true;
    else
        ++col_;
}

void ScreenModel::linefeed() {
    if (row_ == bottom_)
        scroll_up();
    else if (row_ < kRows)
        ++row_;
}

void ScreenModel::scroll_up() {
    auto first = cells_.begin() + (top_ - 1) * kCols;
    auto last = cells_.begin() + bottom_ * kCols;
    std::copy(first + kCols, last, first);
    clear_rows(bottom_, bottom_, attr_);
}

void ScreenModel::erase(int row, int from_col, int to_col) {
    for (int c = std::max(from_col, 1); c <= std::min(to_col, kCols); ++c) at(row, c) = Cell{' ', attr_};
}

void ScreenModel::csi(char final_byte) {
    // Private sequences (ESC [ ? ..., ESC [ = ...) set modes ANSI.SYS's screen has no use for.
    if (!params_.empty() && (params_[0] == '?' || params_[0] == '=' || params_[0] == '>')) return;
    const auto p = parse_params(params_);
    const bool in_window = row_ >= top_ && row_ <= bottom_;
    wrap_pending_ = false;
    switch (final_byte) {
        case 'H':
        case 'f': set_cursor(param(p, 0, 1), param(p, 1, 1)); break;
        case 'A': row_ = std::max(row_ - param(p, 0, 1), in_window ? top_ : 1); break;
        case 'B': row_ = std::min(row_ + param(p, 0, 1), in_window ? bottom_ : kRows); break;
        case 'C': col_ = std::min(col_ + param(p, 0, 1), kCols); break;
        case 'D': col_ = std::max(col_ - param(p, 0, 1), 1); break;
        case 's': saved_row_ = row_, saved_col_ = col_; break;
        case 'u': row_ = saved_row_, col_ = saved_col_; break;
        case 'm':
            for (int v : p) sgr(v < 0 ? 0 : v);
            break;
        case 'J': {
            // The text window only: rows 24 and 25 belong to the status lines, which the
            // door draws again after a clear.
            const int mode = p[0] < 0 ? 0 : p[0];
            if (mode == 2) {
                clear_rows(top_, bottom_, attr_);
                row_ = top_, col_ = 1;
            } else if (mode == 0 && in_window) {
                erase(row_, col_, kCols);
                if (row_ < bottom_) clear_rows(row_ + 1, bottom_, attr_);
            } else if (mode == 1 && in_window) {
                if (row_ > top_) clear_rows(top_, row_ - 1, attr_);
                erase(row_, 1, col_);
            }
            break;
        }
        case 'K': {
            const int mode = p[0] < 0 ? 0 : p[0];
            if (mode == 0) erase(row_, col_, kCols);
            else if (mode == 1) erase(row_, 1, col_);
            else if (mode == 2) erase(row_, 1, kCols);
            break;
        }
        default: break;  // cursor reports and the rest: nothing on this screen
    }
}

void ScreenModel::sgr(int p) {
    int fg = attr_ & 0x0F, bg = (attr_ >> 4) & 0x07;
    bool blink = attr_ & 0x80;
    if (p == 0) {
        fg = 7, bg = 0, blink = false;
    } else if (p == 1) {
        fg |= 8;
    } else if (p == 5 || p == 6) {
        blink = true;
    } else if (p == 7) {
        const int low = fg & 7;
        fg = (fg & 8) | bg;
        bg = low;
    } else if (p == 8) {
        fg = bg;
    } else if (p == 22) {
        fg &= 7;
    } else if (p == 25) {
        blink = false;
    } else if (p >= 30 && p <= 37) {
        fg = (fg & 8) | kAnsiToPc[p - 30];
    } else if (p == 39) {
        fg = (fg & 8) | 7;
    } else if (p >= 40 && p <= 47) {
        bg = kAnsiToPc[p - 40];
    } else if (p == 49) {
        bg = 0;
    }
    attr_ = static_cast<std::uint8_t>((blink ? 0x80 : 0) | bg << 4 | fg);
}

void ScreenModel::set_window(int top, int bottom) {
    top_ = std::clamp(top, 1, kRows);
    bottom_ = std::clamp(bottom, top_, kRows);
}

void ScreenModel::put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    if (row < 1 || row > kRows || col < 1 || col > kCols) return;
    at(row, col) = Cell{ch, attr};
}

Cell ScreenModel::cell(int row, int col) const {
    if (row < 1 || row > kRows || col < 1 || col > kCols) return Cell{};
    return cells_[(row - 1) * kCols + (col - 1)];
}

void ScreenModel::clear_rows(int first, int last, std::uint8_t attr) {
    first = std::max(first, 1);
    last = std::min(last, kRows);
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= kCols; ++c) at(r, c) = Cell{' ', attr};
}

void ScreenModel::set_cursor(int row, int col) {
    row_ = std::clamp(row, 1, kRows);
    col_ = std::clamp(col, 1, kCols);
    wrap_pending_ = false;
}

std::string ScreenModel::row_text(int row) const {
    std::string out;
    for (int c = 1; c <= kCols; ++c) out += cp437_to_utf8(cell(row, c).ch);
    return out;
}

std::array<std::uint16_t, ScreenModel::kRows * ScreenModel::kCols> ScreenModel::save() const {
    std::array<std::uint16_t, kRows * kCols> out{};
    for (std::size_t i = 0; i < cells_.size(); ++i)
        out[i] = static_cast<std::uint16_t>(cells_[i].attr << 8 | cells_[i].ch);
    return out;
}

bool ScreenModel::same_picture(const ScreenModel& other) const {
    return cells_ == other.cells_ && row_ == other.row_ && col_ == other.col_ &&
           cursor_visible_ == other.cursor_visible_;
}

// ---- drawing onto the sysop's terminal ----

namespace {

// What a terminal without UTF-8 shows for the glyphs of the control range: the raw bytes
// would act as controls there (tab, shift-out, ...).
constexpr char kRawStandIn[32] = {
    ' ', 'o', 'o', '*', '*', '*', '*', '*', '*', 'o', 'o', '*', '*', '*', '*', '*',
    '>', '<', '|', '!', '*', '*', '_', '|', '^', 'v', '>', '<', 'L', '-', '^', 'v',
};

std::string sgr_for(std::uint8_t attr) {
    std::string s = "\x1b[0;";
    if (attr & 0x08) s += "1;";
    if (attr & 0x80) s += "5;";
    s += '3';
    s += static_cast<char>('0' + kAnsiToPc[attr & 0x07]);
    s += ";4";
    s += static_cast<char>('0' + kAnsiToPc[(attr >> 4) & 0x07]);
    s += 'm';
    return s;
}

void move_to(std::string& out, int row, int col) {
    out += "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
}

}  // namespace

int ScreenFit::terminal_row(int row) const {
    if (row > kTextRows) return row <= ScreenModel::kRows ? text_rows + row - kTextRows : 0;
    if (row < first_text_row || row >= first_text_row + text_rows) return 0;
    return row - first_text_row + 1;
}

std::string screen_draw(const ScreenModel* last, const ScreenModel& next, bool utf8, const ScreenFit& fit) {
    // Terminal coordinates from here on.
    auto shown_row = [&fit](int model_row) { return std::max(1, fit.terminal_row(model_row)); };
    std::string body;
    int cur_row = last ? shown_row(last->cursor_row()) : 1;
    int cur_col = last ? last->cursor_col() : 1;
    int cur_attr = -1;  // unknown: the first glyph sets its colours
    for (int r = 1; r <= ScreenModel::kRows; ++r) {
        const int tr = fit.terminal_row(r);
        if (tr == 0) continue;
        for (int c = 1; c <= ScreenModel::kCols; ++c) {
            const Cell cell = next.cell(r, c);
            if (last && last->cell(r, c) == cell) continue;
            if (tr != cur_row || c != cur_col) move_to(body, tr, c);
            if (cell.attr != cur_attr) {
                body += sgr_for(cell.attr);
                cur_attr = cell.attr;
            }
            if (utf8)
                body += cp437_to_utf8(cell.ch);
            else if (cell.ch < 0x20)
                body += kRawStandIn[cell.ch];
            else if (cell.ch == 0x7F)
                body += '^';
            else
                body += static_cast<char>(cell.ch);
            cur_row = tr;
            // after column 80 terminals differ on where the cursor is
            cur_col = c == ScreenModel::kCols ? -1 : c + 1;
        }
    }

    std::string out;
    const bool was_visible = last ? last->cursor_visible() : false;
    if (!last) out += "\x1b[0m\x1b[H\x1b[2J";
    // the cursor is hidden while cells change, so it does not flicker across the screen
    if (!body.empty() && was_visible) out += "\x1b[?25l";
    out += body;
    const int cursor_row = shown_row(next.cursor_row());
    if (!last || !body.empty() || cur_row != cursor_row || cur_col != next.cursor_col())
        move_to(out, cursor_row, next.cursor_col());
    if (next.cursor_visible() && (!last || !was_visible || !body.empty()))
        out += "\x1b[?25h";
    else if (!next.cursor_visible() && (!last || (was_visible && body.empty())))
        out += "\x1b[?25l";
    return out;
}

}  // namespace varnelle
