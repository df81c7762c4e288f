// The sysop's rows 24 and 25 as golden rows: the status lines' fields and layouts, the help
// legend with its flags, and the switch between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/fake_clocks.h"
#include "door/input.h"
#include "door/kit_fixture.h"
#include "door/sysop.h"
#include "platform/clock.h"

namespace varnelle {
namespace {

using kit_test::KitTest;

// Draws the sysop's rows 24 and 25 with STATUSLINES, HELPLINES and status_refresh_at and compares
// the text and colours in the console model with fixed strings. The input is the global caller and
// session records, which SetUp fills with known values and single tests then change before drawing
// again. The row functions also change state: STATUSLINES works out minutes_left anew, HELPLINES
// flips help_shown, and a refresh notes its second, so the tests check those fields along with the
// text.
class StatusLinesTest : public KitTest {
protected:
    void SetUp() override {
        // Must come first: it resets caller, and values set before it would be lost.
        KitTest::SetUp();
        caller.node = 3;
        caller.connect_baud = "2400";
        caller.error_correcting = 1;
        caller.logon_time = "09:15";
        caller.last_call_date = "03-12-97";
        caller.security_level = 110;
        caller.times_on = 7;
        caller.uploads = 4;
        caller.downloads = 12;
    }
    // The row from `col` on, `length` characters.
    std::string at(int r, int col, std::size_t length) const {
        // Position and length count bytes, not columns. An arrow given as UTF-8 takes three bytes,
        // so what follows it in the row sits two places further on.
        return console().model().row_text(r).substr(static_cast<std::size_t>(col - 1), length);
    }
};

TEST_F(StatusLinesTest, RowTwentyFourNamesNodeLineCallerAndDoor) {
    STATUSLINES();
    EXPECT_EQ(at(24, 1, 20), "3 (2400E) John Smith");
    // The node number has its own colour, and the row goes over to 0x70 right after it.
    EXPECT_EQ(console().model().cell(24, 1).attr, 0x4E);
    EXPECT_EQ(console().model().cell(24, 2).attr, 0x70);
    EXPECT_EQ(at(24, 33, 13), "Varnelle v1.1");  // (79 - 13) / 2
    EXPECT_EQ(at(24, 71, 3), "  0");
    EXPECT_EQ(at(24, 74, 6), " 09:15");  // no sysop flag outside the PCBoard kinds
    EXPECT_EQ(console().model().cell(25, 80).attr, 0x70);

    // A long name pushes the title two columns past it; a local visit shows no "E".
    caller.local_mode = 1;
    // A two-digit node uses up the blank before the bracket. "12(2400) " fills 9 columns, thirty
    // letters fill 10 to 39, and the title starts at 42 where it would otherwise start at 33.
    caller.node = 12;
    caller.user_name = std::string(30, 'N');
    STATUSLINES();
    EXPECT_EQ(at(24, 1, 9), "12(2400) ");
    EXPECT_EQ(at(24, 40, 15), "  Varnelle v1.1");
}

TEST_F(StatusLinesTest, TheCallersCharacterSetStandsBeforeTheMinutesUsedWhereItFits) {
    struct Case {
        const char* name;
        int local_mode;
        CallerCharset charset;
        std::size_t name_length;
        const char* shown;  // columns 64 to 70
    } const kCases[] = {
        {"a CP437 caller", 0, CallerCharset::cp437, 10, "CP437  "},
        {"a UTF-8 caller", 0, CallerCharset::utf8, 10, "UTF-8  "},
        {"a local visit has no caller's line", 1, CallerCharset::cp437, 10, "       "},
        // the title, pushed by the name, ends at column 63: the tag still fits
        {"a long name", 0, CallerCharset::utf8, 37, "UTF-8  "},
        // one more and the title would touch it: the title keeps its place, no tag
        {"a longer name", 0, CallerCharset::utf8, 38, "       "},
    };
    for (const Case& c : kCases) {
        caller.local_mode = c.local_mode;
        // "3 (2400E) " takes 10 columns, so 37 letters end at column 47 and the title stands at 50
        // to 62, with 63 blank before the tag. With 38 letters the title reaches 63 and would
        // touch it.
        caller.user_name = std::string(c.name_length, 'N');
        // The serial layer keeps the character set, not caller, which is why the fixture's
        // TearDown puts it back to cp437.
        serial_set_charset(c.charset);
        STATUSLINES();
        EXPECT_EQ(at(24, 64, 7), c.shown) << c.name;
        EXPECT_EQ(at(24, 71, 3), "  0") << c.name;
    }
}

TEST_F(StatusLinesTest, RowTwentyFiveAndItsNumberLayouts) {
    struct Case {
        int times_on;
        const char* shown;  // from column 27
    } const cases[] = {
        {7, "Times On= 7   Up:Dn=4:12"},         {42, "Times On=42  Up:Dn=4:12"},
        {150, "Times On=150  Up:Dn=4:12"},       {1000, "Times On=1,000  Up:Dn=4:12"},
        {12345, "Times On=12,345  Up:Dn=4:12"},
    };
    for (const auto& c : cases) {
        caller.times_on = static_cast<std::int16_t>(c.times_on);
        STATUSLINES();
        // The number's width moves Up:Dn along the row, so each case compares exactly as many
        // characters as its own text has.
        EXPECT_EQ(at(25, 27, std::string(c.shown).size()), c.shown) << c.times_on;
    }
    EXPECT_EQ(at(25, 1, 26), "G (03-12-97)  Sec(0)=110  ");
    EXPECT_EQ(at(25, 60, 9), "HOME=Help");
    // substr gives fewer characters when the row is too short, so a size of 5 shows that it
    // reaches column 79.
    EXPECT_EQ(at(25, 75, 5).size(), 5u);
    EXPECT_EQ(at(25, 77, 1), ":");

    // With ansi at 0 the row begins with A, where -1 gave G.
    caller.ansi = 0;
    // 1999 at the start less 999 taken leaves 1000, a four-digit number that needs the column
    // before the usual three.
    caller.minutes_left_at_start = 1000 + 999;
    caller.time_taken = 999;
    STATUSLINES();  // the recomputation runs first: 1000 minutes left
    EXPECT_EQ(caller.minutes_left, 1000);
    EXPECT_EQ(at(25, 1, 1), "A");
    EXPECT_EQ(at(25, 69, 5), " 1000");
}

TEST_F(StatusLinesTest, PcboardKindsShowTheSysopFlagBlinking) {
    caller.drop_file_type = 1;
    caller.sysop_flag_char = "X";
    STATUSLINES();
    EXPECT_EQ(at(24, 74, 1), "X");
    // 0xF0 is the row's 0x70 with the blink bit 0x80 added.
    EXPECT_EQ(console().model().cell(24, 74).attr, 0xF0);
}

TEST_F(StatusLinesTest, NothingDrawnWhileTheLocalDisplayIsOffButTheTimeIsRecomputed) {
    caller.screen_display = 0;
    caller.time_taken = 5;
    STATUSLINES();
    EXPECT_EQ(caller.minutes_left, 999 - 5);
    // The cell is still as the fresh ScreenModel left it, so nothing was drawn even for a moment.
    EXPECT_EQ(console().model().cell(24, 1).ch, ' ');
    EXPECT_EQ(console().model().cell(24, 1).attr, 0x07);
}

TEST_F(StatusLinesTest, HelpLinesToggleWithTheStatusLines) {
    // The flags use -1 for yes, shown as Y; page_bell is still 0 and shows N.
    caller.printer_on = -1;
    HELPLINES();
    EXPECT_EQ(session.help_shown, 1);
    EXPECT_EQ(at(24, 1, 22), "3  \xe2\x86\x91 = Add Time     ");  // the up arrow as UTF-8
    EXPECT_EQ(at(25, 1, 26), "  F3=Print[Y]  F4=Page[N] ");
    EXPECT_EQ(at(25, 38, 10), "F7=Alarm[N");

    HELPLINES();
    EXPECT_EQ(session.help_shown, 0);
    EXPECT_EQ(at(24, 1, 9), "3 (2400E)");

    caller.drop_file_type = 2;
    HELPLINES();
    EXPECT_EQ(at(24, 1, 16), "3 ALT-N = NEXT  ");
    // Drawing in rows 24 and 25 must leave the window ending at 23, or scrolling text would run
    // through the sysop's rows.
    EXPECT_EQ(console().model().window_bottom(), 23);
    EXPECT_TRUE(console().model().cursor_visible());
}

// Marks are the seconds divisible by 30, and a refresh is due when one has come since the last.
// From 36029 to 36031 the mark 36030 is passed; from 36030 to 36059 there is no new one.
TEST_F(StatusLinesTest, GetlineRefreshesOnceA30SecondMarkHasCome) {
    struct Case {
        const char* name;
        std::int32_t last;  // seconds after midnight of the last refresh, -1 for none
        std::int32_t now;
        bool drawn;
    } const cases[] = {
        {"a pass on the mark", 10 * 3600 + 29, 10 * 3600 + 30, true},
        {"a late pass that missed the mark's own second", 10 * 3600 + 29, 10 * 3600 + 31, true},
        {"a pass long after, across several marks", 10 * 3600 + 5, 10 * 3600 + 200, true},
        {"the mark already refreshed", 10 * 3600 + 30, 10 * 3600 + 59, false},
        {"the same second again", 10 * 3600 + 30, 10 * 3600 + 30, false},
        {"midnight is a mark", 86399, 0, true},
        {"never drawn", -1, 10 * 3600 + 7, true},
    };
    for (const auto& c : cases) {
        // Wipes what the case before drew, which would otherwise pass for a refresh.
        console().model().clear_rows(24, 25, 0x07);
        session.status_refresh_second = c.last;
        status_refresh_at(c.now);
        EXPECT_EQ(at(25, 60, 9) == "HOME=Help", c.drawn) << c.name;
        // The second of the pass is stored, not the mark: 36031 stays 36031. Without a refresh the
        // old value stays.
        EXPECT_EQ(session.status_refresh_second, c.drawn ? c.now : c.last) << c.name;
    }
}

// The minutes used and left count on the monotonic clock from the door's start; steps of the
// wall clock change only the time of day shown at the end of row 25.
TEST_F(StatusLinesTest, MinutesCountOnTheMonotonicClockWhileTheWallClockIsShown) {
    struct Step {
        double wall_step;  // the wall clock alone, seconds
        double passing;    // time going by, seconds
        const char* used;
        const char* left;
        const char* shown;
    };
    struct Case {
        const char* name;
        double start;  // wall clock, seconds after midnight
        std::vector<Step> steps;
    } const cases[] = {
        {"steps back and forward",
         10 * 3600 + 58 * 60,
         {{-5, 0, " 10", " 60", "10:57"},
          {5, 125, " 12", " 58", "11:00"},
          {600, 0, " 12", " 58", "11:10"},
          {-690, 0, " 12", " 58", "10:58"},
          {-90, 60, " 13", " 57", "10:58"}}},
        {"a visit across midnight, the wall clock stepped back over it",
         23 * 3600 + 58 * 60,
         {{0, 180, " 13", " 57", "00:01"},
          {-120, 0, " 13", " 57", "23:59"},
          {120, 120, " 15", " 55", "00:03"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit_test::FakeClocks clocks(c.start);
        // on for 10 minutes before the door started
        caller.logon_minute = static_cast<std::int16_t>(caller.door_start_minute - 10);
        caller.minutes_left_at_start = 60;
        caller.time_taken = 0;
        for (const Step& s : c.steps) {
            clocks.step_wall(s.wall_step);
            clocks.pass(s.passing);
            STATUSLINES();
            EXPECT_EQ(at(24, 71, 3), s.used) << "minutes used, at " << s.shown;
            EXPECT_EQ(at(25, 71, 3), s.left) << "minutes left, at " << s.shown;
            EXPECT_EQ(at(25, 75, 5), s.shown) << "the wall clock";
        }
    }
}

}  // namespace
}  // namespace varnelle
