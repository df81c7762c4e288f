// The sysop's hot keys on a headless console with a fake caller's line: their effect on the
// caller record and on the status and help lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "door/display.h"
#include "door/kit_fixture.h"
#include "door/session_state.h"
#include "door/sysop.h"
#include "door/watch.h"
#include "dropfiles/caller_record.h"
#include "platform/clock.h"
#include "platform/door_error.h"
#include "platform/console.h"
#include "platform/pc_keys.h"

namespace varnelle {
namespace {

using namespace pc_key;

// Calls sysop_key with key codes as if the sysop had pressed them, and looks for the effect in the
// caller record, in the rows of the local console and in the bytes on the caller's line. SetUp
// draws the status lines once and then empties what was sent, so a later check for a silent line
// concerns the key alone. Table tests begin each case with restart(), because time, level and
// flags would otherwise carry over. The last test needs no fixture and covers the minutes of a
// chat.
class SysopKeyTest : public kit_test::KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        caller.user_name = "JOHN CALLER";
        caller.node = 3;
        // The arrow test reads the level from nine columns, seven for "Sec(0)=" and two for the
        // number, so it must keep two digits: 18 to 22 there.
        caller.security_level = 20;
        caller.sysop_flag_char = " ";
        // STATUSLINES computes minutes_left from this value, so the fixture's 999 gives way to 60.
        caller.minutes_left_at_start = 60;
        STATUSLINES();
        take_sent();
    }
    // A fresh visit for the next case of a table.
    void restart() {
        // TearDown has to run first, since SetUp stores a new pipe in line_ and the old
        // descriptors could no longer be closed.
        TearDown();
        SetUp();
    }

    // Columns `first` to `first + count - 1` of a row of the local screen.
    static std::string local(int row, int first, int count) {
        return console().model().row_text(row).substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
    }
    static std::string three_digits(int n) {
        // Takes numbers of at most three characters: with four, 3 - s.size() wraps round to a huge
        // count and the string constructor throws.
        std::string s = std::to_string(n);
        return std::string(3 - s.size(), ' ') + s;
    }
};

TEST_F(SysopKeyTest, ArrowsChangeTimeAndLevelAtOnce) {
    struct Case {
        int code;
        int time_taken_change;
        int level_change;
    } const cases[] = {
        {kUp, -5, 0},
        {kDown, 5, 0},
        {kRight, 0, 1},
        {kLeft, 0, -1},
    };
    for (const Case& c : cases) {
        restart();
        sysop_key(c.code);
        // The second press shows that the key adds to the value and does not just set it.
        sysop_key(c.code);
        // Time given is negative time taken: two presses of kUp make -10, and 60 minutes become
        // 70.
        EXPECT_EQ(caller.time_taken, 2 * c.time_taken_change) << std::hex << c.code;
        EXPECT_EQ(caller.security_level, 20 + 2 * c.level_change) << std::hex << c.code;
        // The status lines show the new values at once.
        EXPECT_EQ(local(25, 15, 9), "Sec(0)=" + std::to_string(caller.security_level)) << std::hex << c.code;
        EXPECT_EQ(local(25, 71, 3), three_digits(caller.minutes_left)) << std::hex << c.code;
        EXPECT_TRUE(line_.sent.empty()) << "the caller sees nothing of it";
    }
}

TEST_F(SysopKeyTest, UpArrowGivesFiveMinutesMore) {
    sysop_key(kDown);
    // Read after kDown, so about 60 - 5 = 55; the two presses that follow bring it to 65.
    const int less = caller.minutes_left;
    sysop_key(kUp);
    sysop_key(kUp);
    EXPECT_GE(caller.minutes_left, less + 9) << "two presses: 10 minutes more (a minute may pass)";
    EXPECT_LE(caller.minutes_left, less + 10);
}

TEST_F(SysopKeyTest, DownArrowWithThreeMinutesLeftEndsTheVisitAtTheNextCheck) {
    caller.minutes_left_at_start = 3;
    sysop_key(kDown);
    // 3 - 5 would be -2, but the minutes left stop at 0. The key itself does not end the visit;
    // the next time check does.
    EXPECT_EQ(caller.minutes_left, 0);
    // Last activity and now are the same moment, so only the time limit can end the door here, not
    // inactivity.
    EXPECT_THROW(timecheck_at(SECONDSNOW(), SECONDSNOW()), DoorEnd);
    EXPECT_NE(line_.sent.find("Sorry, but your time has expired!"), std::string::npos);
}

TEST_F(SysopKeyTest, FunctionKeysToggleTheHostFlagsOnTheHelpLines) {
    struct Case {
        int code;
        std::int16_t CallerRecord::*flag;
        int help_column;
    } const cases[] = {
        {kF3, &CallerRecord::printer_on, 12},
        {kF4, &CallerRecord::page_bell, 24},
        {kF7, &CallerRecord::caller_alarm, 47},
    };
    for (const Case& c : cases) {
        restart();
        sysop_key(c.code);
        EXPECT_EQ(caller.*c.flag, -1) << std::hex << c.code;
        // restart() had the status lines up, so the key brings up the help lines by itself.
        EXPECT_EQ(session.help_shown, 1);
        EXPECT_EQ(local(25, c.help_column, 1), "Y") << std::hex << c.code;
        sysop_key(c.code);
        EXPECT_EQ(caller.*c.flag, 0) << std::hex << c.code;
        EXPECT_EQ(session.help_shown, 1) << "the help lines stay up with the new value";
        EXPECT_EQ(local(25, c.help_column, 1), "N") << std::hex << c.code;
    }
}

TEST_F(SysopKeyTest, HomeSwitchesBetweenHelpAndStatusLines) {
    sysop_key(kHome);
    EXPECT_EQ(session.help_shown, 1);
    // "F10=Chat" appears in the help legend and not in the status lines, so it tells which of the
    // two is on row 25.
    EXPECT_NE(console().model().row_text(25).find("F10=Chat"), std::string::npos);
    sysop_key(kHome);
    EXPECT_EQ(session.help_shown, 0);
    EXPECT_EQ(console().model().row_text(25).find("F10=Chat"), std::string::npos);
    EXPECT_EQ(local(25, 60, 9), "HOME=Help");
}

TEST_F(SysopKeyTest, AltKeysSwitchTheSysopFlagOfThePcboardKinds) {
    struct Case {
        int kind;
        int code;
        const char* before;
        const char* after;
    } const cases[] = {
        {1, kAltX, " ", "X"},
        {1, kAltX, "X", " "},
        {2, kAltN, " ", "N"},
        {2, kAltN, "X", "N"},
        {1, kAltN, "N", " "},
        {3, kAltX, " ", " "},
        {10, kAltN, " ", " "},
    };
    // A key clears its own letter and replaces another one: kAltX turns "X" to blank, kAltN turns
    // "X" to "N". Kinds 3 and 10 keep the flag as it was.
    for (const Case& c : cases) {
        restart();
        caller.drop_file_type = static_cast<std::int16_t>(c.kind);
        caller.sysop_flag_char = c.before;
        sysop_key(c.code);
        EXPECT_EQ(caller.sysop_flag_char, c.after) << c.kind << " " << std::hex << c.code;
        if (c.kind == 1 || c.kind == 2) {
            EXPECT_EQ(local(24, 74, 1), c.after) << "shown at once";
            // The blinking attribute is there even when the flag has just been cleared to a blank.
            EXPECT_EQ(console().model().cell(24, 74).attr, 0x80 | 0x70);
        }
    }
}

TEST_F(SysopKeyTest, F9SwitchesTheLocalDisplayOffAndOn) {
    // Puts text in row 5 so that the blanking has something to wipe.
    DISPLAY(std::string_view{"before"}, 15, 0, 0, 0, 5, 1, 0, 0, 0, 0);
    sysop_key(kF9);
    EXPECT_EQ(caller.screen_display, 0);
    EXPECT_FALSE(console().model().cursor_visible());
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(console().model().row_text(row), std::string(80, ' ')) << row;
        EXPECT_EQ(console().model().cell(row, 1).attr, 0x07) << row;
    }

    // Output and status refreshes draw nothing locally; the sysop keys still work.
    DISPLAY(std::string_view{"while off"}, 15, 0, 0, 0, 6, 1, 0, 0, 0, 0);
    sysop_key(kUp);
    EXPECT_EQ(caller.time_taken, -5);
    EXPECT_NE(line_.sent.find("while off"), std::string::npos) << "the caller still gets everything";
    // "while off" would stand in row 6, and the key press would have redrawn rows 24 and 25.
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(console().model().row_text(row), std::string(80, ' ')) << row;

    sysop_key(kF9);
    EXPECT_EQ(caller.screen_display, -1);
    EXPECT_EQ(local(24, 1, 1), "3") << "the status lines are back";
    EXPECT_EQ(console().model().cell(24, 1).attr, 0x4E);
    EXPECT_EQ(local(25, 71, 3), three_digits(caller.minutes_left));
    // Only the status lines return; the text that was on the screen before is not brought back.
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(console().model().row_text(row), std::string(80, ' ')) << row;
    DISPLAY(std::string_view{"after"}, 15, 0, 0, 0, 2, 1, 0, 0, 0, 0);
    EXPECT_EQ(local(2, 1, 5), "after");
}

TEST_F(SysopKeyTest, KeysThatDoNothingHere) {
    const std::string row24 = console().model().row_text(24);
    unsetenv("COMSPEC");
    // Marks a chat as already running, the state in which F10 must do nothing.
    session.chat_active = 1;
    for (int code : {kF5, kF10, kEsc, int{'A'}, kEnter, kF1}) {
        // No restart between the keys: an effect of one of them would still show in the checks
        // after the loop.
        sysop_key(code);
        EXPECT_TRUE(line_.sent.empty()) << std::hex << code;
        EXPECT_EQ(console().model().row_text(24), row24) << std::hex << code;
    }
    EXPECT_EQ(caller.time_taken, 0);
    EXPECT_EQ(caller.security_level, 20);
}

TEST_F(SysopKeyTest, F8EndsTheVisitWithGoodbye) {
    try {
        sysop_key(kF8);
        // Reached only if no DoorEnd was thrown; without it a returning F8 would get past the
        // status check unnoticed.
        ADD_FAILURE() << "F8 returned";
    } catch (const DoorEnd& end) {
        EXPECT_EQ(end.status, 0);
    }
    EXPECT_NE(line_.sent.find("Thank you for using"), std::string::npos);
}

TEST(ChatMinutes, CountsAcrossMidnight) {
    struct Case {
        int start, end, minutes;
    } const cases[] = {
        {10 * 60 + 58, 11 * 60 + 3, 5},
        {23 * 60 + 58, 0 * 60 + 3, 5},
        {12 * 60, 12 * 60, 0},
    };
    // An end before the start means midnight was passed: 3 - 1438 + 1440 = 5. Equal times give 0,
    // not a whole day.
    for (const Case& c : cases) EXPECT_EQ(chat_minutes(c.start, c.end), c.minutes) << c.start << " " << c.end;
}

}  // namespace
}  // namespace varnelle
