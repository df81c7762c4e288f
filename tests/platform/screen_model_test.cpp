// The local screen's ANSI interpreter, checked as golden screens, and its drawing onto a
// terminal, checked by feeding the drawing into a second screen.
#include "platform/screen_model.h"

#include <gtest/gtest.h>

#include <string>

namespace varnelle {
namespace {

std::string trimmed(const ScreenModel& m, int row) {
    std::string s = m.row_text(row);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Puts a different letter on each row so that scrolling shows which row went where.
void fill_rows(ScreenModel& m) {
    for (int r = 1; r <= 25; ++r) m.put_cell(r, 1, static_cast<std::uint8_t>('A' + r - 1), 0x07);
}

TEST(ScreenModel, PositionsAndMovesTheCursorWithinTheScreen) {
    struct {
        const char* input;
        int row, col;
    } const kCases[] = {
        {"\x1b[5;10H", 5, 10},
        {"\x1b[7;3f", 7, 3},
        {"\x1b[H", 1, 1},
        {"\x1b[;20H", 1, 20},
        {"\x1b[0;0H", 1, 1},
        {"\x1b[99;99H", 25, 80},
        {"\x1b[10;10H\x1b[3A", 7, 10},
        {"\x1b[10;10H\x1b[A", 9, 10},
        {"\x1b[10;10H\x1b[99A", 1, 10},
        {"\x1b[10;10H\x1b[4B", 14, 10},
        {"\x1b[10;10H\x1b[99B", 23, 10},  // stops at the foot of the text window
        {"\x1b[24;10H\x1b[5B", 25, 10},   // below the window: the screen's foot
        {"\x1b[10;10H\x1b[5C", 10, 15},
        {"\x1b[10;10H\x1b[99C", 10, 80},
        {"\x1b[10;10H\x1b[4D", 10, 6},
        {"\x1b[10;10H\x1b[99D", 10, 1},
        {"\x1b[4;5H\x1b[s\x1b[20;30H\x1b[u", 4, 5},
        {"\x1b[4;5HAB\r", 4, 1},
        {"\x1b[4;5HAB\n", 5, 7},
        {"\x1b[4;5HAB\b", 4, 6},
        {"\x1b[4;1H\b", 4, 1},
        {"\x1b[4;5H\a", 4, 5},
        {"\x1b[4;5H\x1b[6n", 4, 5},
    };
    for (const auto& c : kCases) {
        ScreenModel m;
        m.feed(c.input);
        EXPECT_EQ(m.cursor_row(), c.row) << testing::PrintToString(std::string(c.input));
        EXPECT_EQ(m.cursor_col(), c.col) << testing::PrintToString(std::string(c.input));
    }
}

TEST(ScreenModel, SgrGivesPcAttributes) {
    struct {
        const char* sgr;
        std::uint8_t attr;
    } const kCases[] = {
        {"\x1b[0;30;47m", 0x70},
        {"\x1b[0;31;44m", 0x14},  // ANSI red is PC 4, ANSI blue PC 1
        {"\x1b[0;34;41m", 0x41},
        {"\x1b[0;33;46m", 0x36},
        {"\x1b[1;36;40m", 0x0B},  // bold is the bright half
        {"\x1b[1;37;40m", 0x0F},
        {"\x1b[1;30;40m", 0x08},
        {"\x1b[5;31;40m", 0x84},  // blink is bit 7
        {"\x1b[1;31;40m\x1b[5;31;40m", 0x8C},  // bright and blinking, as the door blinks 12
        {"\x1b[1;32;45m\x1b[0m", 0x07},
        {"\x1b[1;32;45m\x1b[m", 0x07},
        {"\x1b[0;37;44m\x1b[7m", 0x71},  // reverse swaps the colours
        {"\x1b[1;33;42m\x1b[22m", 0x26},
        {"\x1b[35m", 0x05},  // colour alone keeps the background
    };
    for (const auto& c : kCases) {
        ScreenModel m;
        m.feed(std::string(c.sgr) + "X");
        EXPECT_EQ(m.cell(1, 1).ch, 'X');
        EXPECT_EQ(m.cell(1, 1).attr, c.attr) << testing::PrintToString(std::string(c.sgr));
    }
}

TEST(ScreenModel, ClearScreenClearsTheTextWindowInTheCurrentColourOnly) {
    ScreenModel m;
    fill_rows(m);
    m.put_cell(24, 5, 'S', 0x70);
    m.feed("\x1b[12;40H\x1b[0;37;44m\x1b[2J");
    for (int r = 1; r <= 23; ++r)
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(m.cell(r, c), (Cell{' ', 0x17})) << r << "," << c;
    EXPECT_EQ(m.cell(24, 1).ch, 'X');
    EXPECT_EQ(m.cell(24, 5), (Cell{'S', 0x70}));
    EXPECT_EQ(m.cell(25, 1).ch, 'Y');
    EXPECT_EQ(m.cursor_row(), 1);
    EXPECT_EQ(m.cursor_col(), 1);

    // a form feed does the same
    ScreenModel f;
    fill_rows(f);
    f.feed("\x1b[9;9H\f");
    EXPECT_EQ(trimmed(f, 1), "");
    EXPECT_EQ(trimmed(f, 23), "");
    EXPECT_EQ(trimmed(f, 24), "X");
    EXPECT_EQ(f.cursor_row(), 1);
}

TEST(ScreenModel, EraseLineFromTheCursor) {
    ScreenModel m;
    m.feed("\x1b[3;1HABCDEFGH\x1b[4;1H12345678\x1b[3;5H\x1b[0;30;41m\x1b[0K");
    EXPECT_EQ(trimmed(m, 3), "ABCD");
    EXPECT_EQ(m.cell(3, 5), (Cell{' ', 0x40}));
    EXPECT_EQ(m.cell(3, 80), (Cell{' ', 0x40}));
    EXPECT_EQ(m.cell(3, 4), (Cell{'D', 0x07}));
    EXPECT_EQ(trimmed(m, 4), "12345678");
    EXPECT_EQ(m.cursor_col(), 5);

    ScreenModel k;
    k.feed("\x1b[3;1HABCDEFGH\x1b[3;5H\x1b[K");
    EXPECT_EQ(trimmed(k, 3), "ABCD");
    k.feed("\x1b[3;1HABCDEFGH\x1b[3;5H\x1b[1K");
    EXPECT_EQ(trimmed(k, 3), "     FGH");
}

TEST(ScreenModel, LineFeedAtRow23ScrollsTheWindowAndLeavesTheStatusLines) {
    ScreenModel m;
    fill_rows(m);
    m.feed("\x1b[23;5H\r\n");
    EXPECT_EQ(trimmed(m, 1), "B");
    EXPECT_EQ(trimmed(m, 22), "W");
    EXPECT_EQ(trimmed(m, 23), "");
    EXPECT_EQ(trimmed(m, 24), "X");
    EXPECT_EQ(trimmed(m, 25), "Y");
    EXPECT_EQ(m.cursor_row(), 23);
    EXPECT_EQ(m.cursor_col(), 1);

    // with the window opened to 25 rows the whole screen scrolls
    ScreenModel w;
    fill_rows(w);
    w.set_window(1, 25);
    w.feed("\x1b[25;1H\n");
    EXPECT_EQ(trimmed(w, 23), "X");
    EXPECT_EQ(trimmed(w, 24), "Y");
    EXPECT_EQ(trimmed(w, 25), "");
}

TEST(ScreenModel, GlyphAtColumn80WrapsToTheNextRow) {
    ScreenModel m;
    m.feed("\x1b[1;79HABC");
    EXPECT_EQ(m.cell(1, 79).ch, 'A');
    EXPECT_EQ(m.cell(1, 80).ch, 'B');
    EXPECT_EQ(m.cell(2, 1).ch, 'C');
    EXPECT_EQ(m.cursor_row(), 2);
    EXPECT_EQ(m.cursor_col(), 2);

    // a full 80-column line ended by CR LF takes one row
    ScreenModel full;
    full.feed(std::string(80, '=') + "\r\nnext");
    EXPECT_EQ(trimmed(full, 1), std::string(80, '='));
    EXPECT_EQ(trimmed(full, 2), "next");

    // wrapping off the foot of the window scrolls it; the status lines stay
    ScreenModel foot;
    fill_rows(foot);
    foot.feed("\x1b[23;80H!?");
    EXPECT_EQ(trimmed(foot, 22), "W" + std::string(78, ' ') + "!");
    EXPECT_EQ(trimmed(foot, 23), "?");
    EXPECT_EQ(trimmed(foot, 24), "X");
}

TEST(ScreenModel, EveryOtherByteIsStoredAsAGlyph) {
    ScreenModel m;
    const std::string bytes = "\x01\x09\x0b\x0e\x18\x1a\x7f\x80\x9b\xb3\xc4\xdb\xff";
    m.feed("\x1b[0;33;40m" + bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(m.cell(1, static_cast<int>(i) + 1), (Cell{static_cast<std::uint8_t>(bytes[i]), 0x06}))
            << i;
    EXPECT_EQ(trimmed(m, 1), "☺○♂♫↑→⌂Ç¢│─█\u00a0");
}

TEST(ScreenModel, SequencesSplitAcrossWritesAndBrokenSequences) {
    ScreenModel m;
    m.feed("\x1b");
    m.feed("[1");
    m.feed("2;3");
    m.feed("4HZ");
    EXPECT_EQ(m.cell(12, 34).ch, 'Z');

    // a sequence broken by a control byte ends there; the byte does its own work
    ScreenModel b;
    b.feed("\x1b[5;5HAB\x1b[3\rC");
    EXPECT_EQ(trimmed(b, 5), "C   AB");
    // ESC followed by anything but "[" drops the ESC
    ScreenModel e;
    e.feed("\x1b" "Dx");
    EXPECT_EQ(trimmed(e, 1), "Dx");
    // private modes are not drawn and change nothing
    ScreenModel p;
    p.feed("\x1b[?25l\x1b[=7hok");
    EXPECT_EQ(trimmed(p, 1), "ok");
}

TEST(ScreenModel, DirectCellsAndSave) {
    ScreenModel m;
    m.put_cell(24, 80, 'S', 0x70);
    m.put_cell(0, 5, 'X', 0x70);   // off the screen: ignored
    m.put_cell(26, 5, 'X', 0x70);
    m.put_cell(5, 81, 'X', 0x70);
    m.feed("\x1b[1;1H\x1b[1;33;44mA");
    const auto words = m.save();
    EXPECT_EQ(words[0], 0x1E00 | 'A');
    EXPECT_EQ(words[1], 0x0720);
    EXPECT_EQ(words[23 * 80 + 79], 0x7000 | 'S');
    EXPECT_EQ(m.cursor_row(), 1);
    EXPECT_EQ(m.cursor_col(), 2);
}

// ---- drawing ----

// Control bytes the interpreter acts on cannot come back through it as glyphs.
bool acted_on(std::uint8_t ch) {
    return ch == 0 || ch == 7 || ch == 8 || ch == 10 || ch == 12 || ch == 13 || ch == 27;
}

// Decodes the terminal output of screen_draw back into CP437 bytes for a second model.
std::string utf8_to_cp437(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        if (b < 0x80) {
            out += s[i++];
            continue;
        }
        const int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        char32_t cp = b >= 0xF0 ? b & 0x07 : b >= 0xE0 ? b & 0x0F : b & 0x1F;
        for (int k = 1; k < len; ++k) cp = cp << 6 | (s[i + k] & 0x3F);
        i += len;
        const int glyph = cp437_from_unicode(cp);
        EXPECT_GE(glyph, 0) << "U+" << std::hex << static_cast<unsigned>(cp);
        // a glyph that would act as a control here is kept out of the second screen's way
        out += acted_on(static_cast<std::uint8_t>(glyph)) ? '?' : static_cast<char>(glyph);
    }
    return out;
}

// A screen with every colour, blink, box drawing, the high glyphs and the status lines.
ScreenModel sample_screen() {
    ScreenModel m;
    for (int a = 0; a < 256; ++a) {
        const int row = 1 + a / 40, col = 1 + (a % 40) * 2;
        m.put_cell(row, col, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a));
    }
    m.feed("\x1b[10;1H\x1b[1;37;44m\xc9\xcd\xcd\xbb Box \xb3\xc4\xc5\xdb\xb0\xb1\xb2");
    m.feed("\x1b[5;31;40mblink \x1b[1;31;40m\x1b[5;31;40mbright blink\x1b[0m");
    for (int c = 1; c <= 80; ++c) {
        m.put_cell(24, c, static_cast<std::uint8_t>('0' + c % 10), 0x70);
        m.put_cell(25, c, static_cast<std::uint8_t>(0x80 + c), 0x4E);
    }
    m.set_cursor(17, 42);
    return m;
}

TEST(ScreenDraw, FullDrawFedIntoAFreshScreenGivesTheSameCells) {
    const ScreenModel screen = sample_screen();
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "utf8" : "raw");
        const std::string out = screen_draw(nullptr, screen, utf8);
        ScreenModel term;
        term.feed(utf8 ? utf8_to_cp437(out) : out);
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c) {
                const Cell want = screen.cell(r, c);
                if (acted_on(want.ch) || (!utf8 && (want.ch < 0x20 || want.ch == 0x7F))) continue;
                ASSERT_EQ(term.cell(r, c), want) << r << "," << c;
            }
        EXPECT_EQ(term.cursor_row(), 17);
        EXPECT_EQ(term.cursor_col(), 42);
    }
}

TEST(ScreenDraw, GlyphsAsUtf8OrRawBytes) {
    ScreenModel m;
    m.put_cell(1, 1, 0xC4, 0x07);
    m.put_cell(1, 2, 0x01, 0x07);
    m.put_cell(1, 3, 0x1B, 0x07);
    m.put_cell(1, 4, 0x82, 0x07);
    const std::string utf8 = screen_draw(nullptr, m, true);
    EXPECT_NE(utf8.find("─☺←é"), std::string::npos);
    // raw: the high glyph as its byte, the control-range glyphs as harmless stand-ins
    const std::string raw = screen_draw(nullptr, m, false);
    EXPECT_NE(raw.find("\xc4o<\x82"), std::string::npos);
    for (char c : raw) {
        const auto b = static_cast<std::uint8_t>(c);
        EXPECT_TRUE(b >= 0x20 || b == 0x1B) << static_cast<int>(b);
    }
}

TEST(ScreenDraw, ColoursInAnsiOrder) {
    struct {
        std::uint8_t attr;
        const char* sgr;
    } const kCases[] = {
        {0x07, "\x1b[0;37;40m"},
        {0x1E, "\x1b[0;1;33;44m"},  // yellow on blue
        {0x4F, "\x1b[0;1;37;41m"},  // white on red
        {0x70, "\x1b[0;30;47m"},
        {0x8C, "\x1b[0;1;5;31;40m"},
        {0x21, "\x1b[0;34;42m"},
        {0x63, "\x1b[0;36;43m"},
    };
    for (const auto& c : kCases) {
        ScreenModel last, next;
        next.put_cell(3, 3, 'x', c.attr);
        const std::string out = screen_draw(&last, next, true);
        EXPECT_NE(out.find(std::string(c.sgr) + "x"), std::string::npos)
            << testing::PrintToString(out);
    }
}

TEST(ScreenDraw, RedrawsOnlyWhatChanged) {
    ScreenModel a = sample_screen();
    EXPECT_EQ(screen_draw(&a, a, true), "");

    ScreenModel b = a;
    b.feed("\x1b[20;10H\x1b[1;32;40mNEW");
    b.put_cell(24, 1, 'Q', 0x70);
    const std::string diff = screen_draw(&a, b, true);
    EXPECT_NE(diff.find("NEW"), std::string::npos);
    EXPECT_EQ(diff.find("Box"), std::string::npos);
    EXPECT_LT(diff.size(), 100u);

    // the terminal that showed a, given the difference, shows b
    ScreenModel term;
    term.feed(utf8_to_cp437(screen_draw(nullptr, a, true)));
    term.feed(utf8_to_cp437(diff));
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c)
            if (!acted_on(b.cell(r, c).ch)) {
                ASSERT_EQ(term.cell(r, c), b.cell(r, c)) << r << "," << c;
            }
    EXPECT_EQ(term.cursor_row(), 20);
    EXPECT_EQ(term.cursor_col(), 13);
}

TEST(ScreenDraw, CursorShownAndHiddenAsTheModelSays) {
    ScreenModel shown;
    EXPECT_TRUE(screen_draw(nullptr, shown, true).ends_with("\x1b[1;1H\x1b[?25h"));

    ScreenModel hidden = shown;
    hidden.set_cursor_visible(false);
    EXPECT_EQ(screen_draw(&shown, hidden, true), "\x1b[?25l");
    EXPECT_TRUE(screen_draw(nullptr, hidden, true).ends_with("\x1b[?25l"));

    ScreenModel moved = shown;
    moved.set_cursor(5, 6);
    EXPECT_EQ(screen_draw(&shown, moved, true), "\x1b[5;6H");

    // while cells change the cursor is hidden, then shown again where the model has it
    ScreenModel typed = shown;
    typed.feed("hi");
    EXPECT_EQ(screen_draw(&shown, typed, true), "\x1b[?25l\x1b[0;37;40mhi\x1b[1;3H\x1b[?25h");
}

}  // namespace
}  // namespace varnelle
