// The screen save and repaint: the local text screen read cell by cell and sent back to both
// screens in its colours.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "door/display.h"
#include "door/kit_fixture.h"
#include "door/session_state.h"
#include "door/sysop.h"
#include "platform/console.h"

namespace varnelle {
namespace {

// Checks that SCRSAVE packs the local screen into a buffer of 80 cells a row, and that REPAINT
// draws such a buffer both locally and on the caller's line. cell and put_text build the expected
// values with the attribute in the high byte and the character in the low one, so 'Q' in 0x1E is
// 0x1E51. The bytes sent down the line are fed to a second ScreenModel that plays the caller's
// terminal, so expect_text_rows can compare both screens the same way.
std::uint16_t cell(char ch, std::uint8_t attr) {
    return static_cast<std::uint16_t>(attr << 8 | static_cast<std::uint8_t>(ch));
}

// Rows and columns count from 1 and the buffer from 0: row 2, column 3 is index 82. Text that
// passes column 80 runs on into the next row.
void put_text(ScreenBuffer& b, int row, int col, std::string_view text, std::uint8_t attr) {
    for (char ch : text) b[static_cast<std::size_t>((row - 1) * 80 + (col++ - 1))] = cell(ch, attr);
}

class ScreenSaveTest : public kit_test::KitTest {
protected:
    // Rows 1 to 23 of `screen` against the buffer, character and attribute.
    static void expect_text_rows(const ScreenModel& screen, const ScreenBuffer& expected, const char* which) {
        for (int row = 1; row <= 23; ++row) {
            for (int col = 1; col <= 80; ++col) {
                const std::uint16_t want = expected[static_cast<std::size_t>((row - 1) * 80 + col - 1)];
                const Cell got = screen.cell(row, col);
                if (got.ch != (want & 0xFF) || got.attr != (want >> 8)) {
                    ADD_FAILURE() << which << " differs at row " << row << ", column " << col << ": got '"
                                  << static_cast<char>(got.ch) << "'/" << std::hex << int{got.attr} << ", want '"
                                  << static_cast<char>(want & 0xFF) << "'/" << (want >> 8);
                    // Stops at the first wrong cell, so a shifted row gives one message and not
                    // hundreds.
                    return;
                }
            }
        }
    }
};

TEST_F(ScreenSaveTest, SaveCopiesEveryCellWithItsAttribute) {
    console().model().put_cell(2, 5, 'Q', 0x1E);
    console().model().put_cell(25, 80, 'Z', 0x70);
    ScreenBuffer buffer{};
    SCRSAVE(buffer, 0, 1);
    EXPECT_EQ(buffer[1 * 80 + 4], cell('Q', 0x1E));
    EXPECT_EQ(buffer[24 * 80 + 79], cell('Z', 0x70));
    // The buffer starts as zeros, so a blank in 0x07 here shows that untouched cells are copied
    // too.
    EXPECT_EQ(buffer[0], cell(' ', 0x07));
}

TEST_F(ScreenSaveTest, RepaintGivesBothScreensTheTextRowsBack) {
    ScreenBuffer screen;
    screen.fill(cell(' ', 0x07));
    put_text(screen, 1, 1, "Msg  From            Subject", 0x0E);
    put_text(screen, 2, 3, "12 ", 0x0F);
    // Follows straight after "12 " in another colour, so REPAINT must change colour within a row.
    put_text(screen, 2, 6, "JOHN CALLER", 0x0B);
    put_text(screen, 5, 40, "!", 0x8C);                 // blinking light red
    put_text(screen, 12, 1, "Command? ", 0x1F);         // white on blue
    put_text(screen, 23, 71, "[Q]uit abc", 0x2A);       // up to the last column of the window
    put_text(screen, 24, 1, "status row: never sent", 0x70);

    REPAINT(screen);

    expect_text_rows(console().model(), screen, "local screen");
    ScreenModel callers_view;
    callers_view.feed(line_.sent);
    expect_text_rows(callers_view, screen, "caller's screen");
    // expect_text_rows stops at row 23, so row 24 is looked for in the raw bytes.
    EXPECT_EQ(line_.sent.find("status row"), std::string::npos);
    EXPECT_EQ(session.cursor_row, 23);
}

TEST_F(ScreenSaveTest, OneColourScreenIsOneDisplayPerRow) {
    ScreenBuffer screen;
    screen.fill(cell(' ', 0x07));
    for (int row = 1; row <= 23; ++row) put_text(screen, row, 1, "line " + std::to_string(row), 0x07);

    REPAINT(screen);

    // Each DISPLAY to an ANSI caller begins with its cursor position.
    const std::regex position("\x1b\\[[0-9]+;[0-9]+f");
    // A row sent in two pieces would add a second position and push the count above 23.
    const auto count = std::distance(std::sregex_iterator(line_.sent.begin(), line_.sent.end(), position), std::sregex_iterator());
    EXPECT_EQ(count, 23);
}

}  // namespace
}  // namespace varnelle
