// The kit's copy of the caller's screen: the same picture as the sysop's text window while the
// local display is on, kept all the same while it is off, and what the screen save gives back
// to the caller after the display was off.
#include "door/caller_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/display.h"
#include "door/input.h"
#include "door/kit_fixture.h"
#include "door/sysop.h"
#include "platform/pc_keys.h"

namespace varnelle {
namespace {

using kit_test::KitTest;

using pc_key::kF9;

struct Step {
    const char* name;
    std::function<void()> run;
};

// Output of every kind that reaches the caller: positions, colour codes, blinking, centring,
// scrolling past row 23, line clearing in colour, blank fields, clears in a background, and a
// prompt whose answer is typed with rub-outs and wraps onto the next row.
class CallerScreenTest : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        caller_screen() = ScreenModel{};
        note_both_screens_cleared();
    }

    std::vector<Step> script() {
        return {
            {"clear", [] { CLRSCR(0); }},
            {"colour codes", [] { DISPLAY("*}[}C*}]}onference", 15, 0, 0, 0, 5, 1, 1, 0, 0, 1); }},
            {"blink past column 80",
             [] { DISPLAY("blinks over the edge", 12, 1, 1, 0, 2, 70, 0, 0, 0, 0); }},
            {"centred", [] { DISPLAY("@Centred@ line", 7, 0, 0, 0, 8, 0, 1, 1, 0, 1); }},
            {"scrolling",
             [] {
                 for (int i = 1; i <= 30; ++i)
                     DISPLAY("Scroll line " + std::to_string(i), 7, 0, 0, 0, 0, 1, 1, 0, 0, 0);
             }},
            {"last row and breaks",
             [] {
                 DISPLAY("Bottom row text", 14, 4, 0, 0, 23, 1, 0, 0, 0, 0);
                 NEWLINES(2);
             }},
            {"clear to end of line", [] { CLREOL(10, 5, 4); }},
            {"clear from start of line", [] { CLRSOL(23, 80, 2); }},
            {"blank field", [] { BLANKFIELD(12, 40, 10); }},
            {"clear in blue, then breaks", [] {
                 CLRSCR(9);
                 for (int i = 0; i < 25; ++i) NEWLINES(1);
             }},
            {"typed answer with rub-outs",
             [this] {
                 type(std::string(72, 'b') + " xyzw\b\b\b\b\b\b!\r");
                 GETLINE(0, 0, 15, 0, 0, "> ", 11, 0, 20, 1, 1);
             }},
            {"short answer", [this] {
                 type("abc\b\bx\r");
                 GETLINE(40, 0, 15, 2, 0, "`Line:` ", 10, 0, 0, 1, 1);
             }},
        };
    }

    // The text rows of two screens, cell by cell; the first difference is reported.
    static ::testing::AssertionResult same_text_rows(const ScreenModel& a, const ScreenModel& b) {
        for (int r = 1; r <= 23; ++r) {
            for (int c = 1; c <= 80; ++c) {
                if (a.cell(r, c) != b.cell(r, c))
                    return ::testing::AssertionFailure()
                           << "row " << r << ", column " << c << ": '" << static_cast<char>(a.cell(r, c).ch)
                           << "'/" << std::hex << int{a.cell(r, c).attr} << " against '"
                           << static_cast<char>(b.cell(r, c).ch) << "'/" << int{b.cell(r, c).attr} << std::dec
                           << "\n  " << a.row_text(r) << "\n  " << b.row_text(r);
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_F(CallerScreenTest, AgreesWithTheSysopsTextWindowWhileTheDisplayIsOn) {
    for (const int ansi : {-1, 0}) {
        SCOPED_TRACE(ansi == -1 ? "ANSI" : "plain text");
        caller.ansi = static_cast<std::int16_t>(ansi);
        console().model() = ScreenModel{};
        caller_screen() = ScreenModel{};
        for (const Step& step : script()) {
            step.run();
            EXPECT_TRUE(same_text_rows(caller_screen(), console().model())) << "after " << step.name;
        }
    }
}

TEST_F(CallerScreenTest, IsKeptTheSameWhileTheDisplayIsOff) {
    for (const int ansi : {-1, 0}) {
        SCOPED_TRACE(ansi == -1 ? "ANSI" : "plain text");
        caller.ansi = static_cast<std::int16_t>(ansi);
        caller.screen_display = -1;
        console().model() = ScreenModel{};
        caller_screen() = ScreenModel{};
        session = SessionState{};
        take_sent();
        for (const Step& step : script()) step.run();
        const ScreenModel shown = console().model();
        const std::string sent_shown = take_sent();

        caller.screen_display = 0;
        console().model() = ScreenModel{};
        caller_screen() = ScreenModel{};
        session = SessionState{};
        for (const Step& step : script()) step.run();
        EXPECT_TRUE(same_text_rows(caller_screen(), shown));
        EXPECT_EQ(take_sent(), sent_shown) << "the caller receives the same either way";
        for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), "") << "nothing drawn locally on row " << r;
    }
}

// The sysop switches the display off (and, in the second case, on again with the text window
// left empty) while the caller's screen fills; the screen saved for a chat is the caller's,
// and the repaint gives it back to them unchanged.
TEST_F(CallerScreenTest, ScreenSavedAfterTheDisplayWasOffIsTheCallers) {
    struct Case {
        const char* name;
        bool on_again;
    } const cases[] = {{"display off", false}, {"display off and on again", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        caller.screen_display = -1;
        console().model() = ScreenModel{};
        caller_screen() = ScreenModel{};
        take_sent();
        CLRSCR(0);
        DISPLAY("Shown before the switch", 11, 0, 0, 0, 1, 1, 1, 0, 0, 0);
        sysop_key(kF9);
        ASSERT_EQ(caller.screen_display, 0);
        DISPLAY("*}[}C*}]}onference", 15, 0, 0, 0, 5, 1, 1, 0, 0, 1);
        if (c.on_again) {
            sysop_key(kF9);
            ASSERT_EQ(caller.screen_display, -1);
            EXPECT_EQ(row(1), "") << "the text window stays empty";
        }
        DISPLAY("Kit command? ", 11, 2, 0, 0, 0, 1, 0, 0, 0, 0);
        ScreenModel callers_view;
        callers_view.feed(take_sent());
        ASSERT_EQ(callers_view.row_text(1).substr(0, 23), "Shown before the switch");

        ScreenBuffer saved;
        SCRSAVE(saved, 0, 1);
        for (int r = 1; r <= 23; ++r)
            for (int col = 1; col <= 80; ++col) {
                const Cell want = callers_view.cell(r, col);
                const std::uint16_t got = saved[static_cast<std::size_t>((r - 1) * 80 + col - 1)];
                ASSERT_EQ(got, static_cast<std::uint16_t>(want.attr << 8 | want.ch)) << "row " << r << ", column " << col;
            }

        // A chat's own screen in between, then the repaint with the display as the sysop left it.
        const std::int16_t display = caller.screen_display;
        caller.screen_display = -1;
        CLRSCR(0);
        DISPLAY("Sysop CHAT active", 15, 0, 0, 0, 1, 1, 1, 0, 0, 0);
        caller.screen_display = display;
        REPAINT(saved);
        ScreenModel after = callers_view;
        after.feed(take_sent());
        EXPECT_TRUE(same_text_rows(after, callers_view));
    }
}

}  // namespace
}  // namespace varnelle
