// Block letters on the local screen: the cells set are the pixels of the PC's 8 x 8 font.
#include "door/bigtext.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace varnelle {
namespace {

constexpr std::uint8_t kUntouched = '.';

void fill_screen() {
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) console().model().put_cell(r, c, kUntouched, 0x07);
}

// Every cell of the word's area holds the block where the font has a pixel and is left
// alone elsewhere; cells off the screen are skipped.
void expect_word(const std::string& text, std::uint8_t block, int row, int column, std::uint8_t attr) {
    for (int y = 0; y < 8; ++y)
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::uint8_t bits = font8x8_glyph(static_cast<unsigned char>(text[i]))[y];
            for (int x = 0; x < 8; ++x) {
                const int r = row + y, c = column + static_cast<int>(i) * 8 + x;
                if (r < 1 || r > 25 || c < 1 || c > 80) continue;
                const Cell want = bits & (0x80 >> x) ? Cell{block, attr} : Cell{kUntouched, 0x07};
                ASSERT_EQ(console().model().cell(r, c), want) << text << " at " << r << "," << c;
            }
        }
}

TEST(Font8x8, HoldsThePcShapes) {
    struct {
        unsigned char ch;
        std::uint8_t rows[8];
    } const kCases[] = {
        {'E', {0xFE, 0x62, 0x68, 0x78, 0x68, 0x62, 0xFE, 0x00}},
        {'R', {0xFC, 0x66, 0x66, 0x7C, 0x6C, 0x66, 0xE6, 0x00}},
        {'!', {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00}},
        {0x01, {0x7E, 0x81, 0xA5, 0x81, 0xBD, 0x99, 0x81, 0x7E}},  // the smiley
        {' ', {0, 0, 0, 0, 0, 0, 0, 0}},
        {0xC4, {0, 0, 0, 0, 0, 0, 0, 0}},  // above 127 the ROM table has no shapes
    };
    for (const auto& c : kCases)
        for (int y = 0; y < 8; ++y) EXPECT_EQ(font8x8_glyph(c.ch)[y], c.rows[y]) << int{c.ch} << " row " << y;
}

TEST(Bigtext, ErrorWordCellsMatchTheFontBits) {
    fill_screen();
    BIGTEXT("ERROR!", "", 3, 2, 0x4F);
    expect_word("ERROR!", 219, 3, 2, 0x4F);
    // the E's top row starts at the given row and column
    EXPECT_EQ(console().model().cell(3, 2), (Cell{219, 0x4F}));
    EXPECT_EQ(console().model().cell(3, 9), (Cell{kUntouched, 0x07}));
    EXPECT_EQ(console().model().cell(11, 2), (Cell{kUntouched, 0x07}));  // below the 8 rows

    fill_screen();
    BIGTEXT("Hi", "*#", 1, 1, 0x0E);
    expect_word("Hi", '*', 1, 1, 0x0E);
}

TEST(Bigtext, ClippedAtTheScreenEdge) {
    struct {
        int row, column;
    } const kCases[] = {{20, 70}, {-3, -5}, {1, 79}, {25, 1}};
    for (const auto& c : kCases) {
        fill_screen();
        BIGTEXT("WORD", "", c.row, c.column, 0x1F);
        expect_word("WORD", 219, c.row, c.column, 0x1F);
    }
    // the cursor is not moved by direct cell writes
    console().model().set_cursor(5, 5);
    BIGTEXT("X", "", 10, 10, 0x07);
    EXPECT_EQ(console().model().cursor_row(), 5);
    EXPECT_EQ(console().model().cursor_col(), 5);
}

}  // namespace
}  // namespace varnelle
