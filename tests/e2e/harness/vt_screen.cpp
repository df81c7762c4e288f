// The test's terminal: a libvterm screen read back as rows of UTF-8, cursor and PC colours,
// with CP437 input turned into UTF-8 the way an old PC terminal program shows it.
#include <vterm.h>

#include <array>
#include <cstdint>

#include "harness/door_process.h"

namespace e2e {

namespace {

// The PC font's glyphs for 0x00-0x1F and 0x7F-0xFF (0x20-0x7E are ASCII).
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// Index 0 is byte 0x80, so callers subtract 0x80 first: 0xDB becomes index 91, U+2588, the full
// block.
constexpr std::array<char32_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// Byte 0x7F falls between the two tables, so it has a glyph of its own.
constexpr char32_t kDeleteGlyph = 0x2302;

// Controls that a PC terminal acts on rather than draws.
bool is_kept_control(unsigned char b) {
    // Only these stay controls in VtScreen::feed. ESC must be among them, or colour and cursor
    // sequences would be drawn as text. Other low bytes become glyphs: 14 and 15, for instance,
    // never reach libvterm as its character-set shifts.
    return b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27;
}

// Appends one code point in the shortest UTF-8 form, the lead byte giving the length and each
// later byte carrying six bits. U+2588 takes the three-byte branch: 0xE0 | 2, 0x80 | 0x16, 0x80 |
// 0x08, so E2 96 88.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ANSI colour index (black red green yellow blue magenta cyan white) to the PC's number.
constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Default colours are tested first and read as 7 on 0, whatever value libvterm holds for them.
// Bold brightens the foreground only: ESC[1;33m is index 3, PC colour 6, plus 8 gives 14.
int pc_colour(const VTermColor& c, bool bold, bool foreground, const VTermScreen* screen) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
        return (foreground ? 7 : 0) + (foreground && bold ? 8 : 0);
    if (VTERM_COLOR_IS_INDEXED(&c)) {
        const int idx = c.indexed.idx;
        if (idx < 8) return kAnsiToPc[idx] + (foreground && bold ? 8 : 0);
        // Indexes 8-15 are bright already, so bold adds nothing more: ESC[95m is index 13, which
        // gives 5 + 8 = 13.
        if (idx < 16) return kAnsiToPc[idx - 8] + 8;
    }
    // 256-colour or RGB: the nearest of the 16 PC colours
    VTermColor rgb = c;
    // Works on a copy, as the conversion overwrites its argument; afterwards the rgb fields are
    // valid for palette indexes from 16 up too.
    vterm_screen_convert_color_to_rgb(screen, &rgb);
    static constexpr int kPcRgb[16][3] = {
        {0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
        {170, 85, 0},  {170, 170, 170}, {85, 85, 85},  {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
        {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255},
    };
    // The smallest squared distance wins, and -1 marks that nothing has been compared yet. The
    // strict comparison keeps the lower colour number on a tie. For example 255,200,0 is 10250
    // from yellow (14) and 20450 from brown (6), so it reads as 14.
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < 16; ++i) {
        const long dr = rgb.rgb.red - kPcRgb[i][0], dg = rgb.rgb.green - kPcRgb[i][1], db = rgb.rgb.blue - kPcRgb[i][2];
        const long d = dr * dr + dg * dg + db * db;
        if (best_d < 0 || d < best_d) best = i, best_d = d;
    }
    return best;
}

}  // namespace

// Turns control bytes into glyphs as well: 0x1B gives U+2190, a left arrow. A caller that wants
// ESC to act must keep it away from here, as VtScreen::feed does.
std::string cp437_to_utf8(unsigned char byte) {
    std::string out;
    if (byte < 0x20) append_utf8(out, kLowGlyphs[byte]);
    else if (byte < 0x7F) out += static_cast<char>(byte);
    else if (byte == 0x7F) append_utf8(out, kDeleteGlyph);
    else append_utf8(out, kHighGlyphs[byte - 0x80]);
    if (byte == 0) out.assign(1, '\0');
    return out;
}

// Owns vt; screen belongs to vt and is not freed separately. The address of this object is handed
// to libvterm as callback data, so it must stay put for as long as vt lives. rows and cols must
// match libvterm's own size, because the reading methods loop and check bounds by them.
struct VtScreen::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows;
    int cols;
    bool cp437;
    bool answer = false;
    std::string output;

    static void on_output(const char* s, size_t len, void* user) {
        auto* self = static_cast<Impl*>(user);
        // With answers off the reply is dropped, not queued, so turning them on later does not
        // bring back earlier ones.
        if (self->answer) self->output.append(s, len);
    }
};

VtScreen::VtScreen(int rows, int cols, bool cp437_input) : impl_(std::make_unique<Impl>()) {
    impl_->rows = rows;
    impl_->cols = cols;
    impl_->cp437 = cp437_input;
    impl_->vt = vterm_new(rows, cols);
    // Both kinds of input reach libvterm as UTF-8, CP437 having been converted in feed, so this
    // mode is set whatever cp437_input says.
    vterm_set_utf8(impl_->vt, 1);
    vterm_output_set_callback(impl_->vt, &Impl::on_output, impl_.get());
    impl_->screen = vterm_obtain_screen(impl_->vt);
    vterm_screen_reset(impl_->screen, 1);
}

// Frees the screen along with vt. This runs before impl_ is destroyed, so the callback's pointer
// is valid to the end.
VtScreen::~VtScreen() { vterm_free(impl_->vt); }

// libvterm keeps its parser state between calls, so an escape sequence may be split over two
// reads. The CP437 conversion needs no state, since each byte stands alone.
void VtScreen::feed(std::string_view bytes) {
    if (!impl_->cp437) {
        vterm_input_write(impl_->vt, bytes.data(), bytes.size());
        return;
    }
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0 || is_kept_control(b)) utf8 += ch;
        else utf8 += cp437_to_utf8(b);
    }
    vterm_input_write(impl_->vt, utf8.data(), utf8.size());
}

// An empty string can mean a position off the screen, a blank cell or the right half of a wide
// glyph; row() has to tell the last two apart itself.
std::string VtScreen::cell(int row, int col) const {
    VTermScreenCell c{};
    if (row < 1 || row > impl_->rows || col < 1 || col > impl_->cols) return {};
    vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, col - 1}, &c);
    std::string out;
    // A cell can hold a base character followed by combining ones; a zero ends the list unless it
    // is full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
        if (c.chars[i] == static_cast<std::uint32_t>(-1)) return {};  // right half of a wide glyph
        append_utf8(out, c.chars[i]);
    }
    return out;
}

std::string VtScreen::row(int r) const {
    std::string out;
    for (int col = 1; col <= impl_->cols; ++col) {
        VTermScreenCell c{};
        vterm_screen_get_cell(impl_->screen, VTermPos{r - 1, col - 1}, &c);
        // The right half of a wide glyph is skipped here, because cell() would return "" for it
        // and a false space would follow the glyph. Truly blank cells do become spaces, which
        // keeps later text in its column.
        if (c.chars[0] == static_cast<std::uint32_t>(-1)) continue;
        const std::string ch = cell(r, col);
        out += ch.empty() ? std::string(" ") : ch;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Blank rows are kept as empty lines, so line n of the result is row n of the screen; 25 rows give
// 24 newlines.
std::string VtScreen::text() const {
    std::string out;
    for (int r = 1; r <= impl_->rows; ++r) {
        if (r > 1) out += '\n';
        out += row(r);
    }
    return out;
}

int VtScreen::cursor_row() const {
    VTermPos pos{};
    // The position comes from libvterm's state layer and counts from 0, hence the + 1.
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return pos.row + 1;
}

int VtScreen::cursor_col() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return pos.col + 1;
}

VtScreen::Colour VtScreen::colour_at(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, col - 1}, &c);
    const bool bold = c.attrs.bold;
    Colour out{.fg = pc_colour(c.fg, bold, true, impl_->screen),
               .bg = pc_colour(c.bg, bold, false, impl_->screen),
               .bold = bold,
               .blink = c.attrs.blink != 0};
    // Swapped after both have been converted, so default colours in reverse video read as 0 on 7.
    if (c.attrs.reverse) std::swap(out.fg, out.bg);
    return out;
}

void VtScreen::resize(int rows, int cols) {
    // Kept in step with libvterm, or row() and text() would go on reading the old size.
    impl_->rows = rows;
    impl_->cols = cols;
    vterm_set_size(impl_->vt, rows, cols);
}

std::string VtScreen::take_output() {
    std::string out;
    // The swap empties the buffer, so an answer is handed out once only.
    out.swap(impl_->output);
    return out;
}

void VtScreen::set_answer_queries(bool on) { impl_->answer = on; }

}  // namespace e2e
