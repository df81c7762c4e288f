// The time and line watch against a fake caller's line: inactivity, the time limit, the
// reopening of an idle line and carrier loss.
#include "door/watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/display.h"
#include "door/fake_clocks.h"
#include "door/kit_fixture.h"
#include "door/session_state.h"
#include "dropfiles/caller_record.h"
#include "platform/door_error.h"
#include "platform/console.h"
#include "serial/serial.h"

namespace varnelle {
namespace {

// The line of the running test: the watch's waits go into its events.
kit_test::FakeLineState* g_line = nullptr;

void record_sleep(double seconds) { g_line->events.push_back("sleep " + std::to_string(static_cast<int>(seconds))); }

constexpr std::int32_t at(int h, int m, int s) { return h * 3600 + m * 60 + s; }

class WatchTest : public kit_test::KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        g_line = &line_;
        caller.minutes_left_at_start = 60;
        caller.minutes_left = 60;
        line_.events.clear();  // the fixture's own opening of the line
        line_.sent.clear();    // restart() keeps the same line
        watch_use_sleep_for_test(&record_sleep);
    }
    void TearDown() override {
        serial_enable_carrier_event(false);
        watch_use_sleep_for_test(nullptr);
        g_line = nullptr;
        KitTest::TearDown();
    }

    // A fresh visit for the next case of a table.
    void restart() {
        TearDown();
        SetUp();
    }

    // Runs the watch; true when it ended the door (with exit status 0).
    bool watch_ends_door(std::int32_t last_activity, std::int32_t now) {
        try {
            timecheck_at(last_activity, now);
        } catch (const DoorEnd& end) {
            EXPECT_EQ(end.status, 0);
            return true;
        }
        return false;
    }
};

TEST(SecondsBetween, CountsAcrossMidnight) {
    struct Case {
        std::int32_t earlier, later, expected;
    } const cases[] = {
        {at(10, 0, 0), at(10, 5, 0), 300},
        {at(23, 58, 0), at(0, 1, 0), 180},
        {at(23, 59, 59), at(0, 0, 0), 1},
        {at(12, 0, 0), at(12, 0, 0), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(seconds_between(c.earlier, c.later), c.expected) << c.earlier << " " << c.later;
}

TEST_F(WatchTest, InactivityEndsAfterMoreThanFiveMinutes) {
    struct Case {
        std::int32_t last, now;
        bool ends;
    } const cases[] = {
        {at(10, 0, 0), at(10, 5, 0), false},     // exactly 300 s
        {at(10, 0, 0), at(10, 5, 1), true},      // 301 s
        {at(23, 58, 0), at(0, 3, 0), false},     // across midnight, 300 s
        {at(23, 58, 0), at(0, 3, 1), true},      // a caller who walked away at 23:58
    };
    for (const Case& c : cases) {
        restart();
        EXPECT_EQ(watch_ends_door(c.last, c.now), c.ends) << c.last << " -> " << c.now;
        if (c.ends) {
            EXPECT_NE(line_.sent.find("Keyboard timeout after 5.0 minutes . . ."), std::string::npos);
            EXPECT_NE(line_.sent.find("\a"), std::string::npos) << "the caller hears the beep";
            EXPECT_NE(line_.sent.find("Thank you for using"), std::string::npos) << "ends with goodbye lines";
            ASSERT_FALSE(line_.events.empty());
            EXPECT_EQ(line_.events.front(), "sleep 3") << "about 3 seconds before the exit";
        }
    }
}

// Steps of the wall clock (a time server's corrections) move no idle time: a caller who just
// typed is never timed out by them, and one who walks away is timed out 301 seconds later by
// the monotonic clock, whatever the wall clock says meanwhile.
TEST_F(WatchTest, StepsOfTheWallClockMoveNoIdleTime) {
    struct Case {
        const char* name;
        double start;  // wall clock, seconds after midnight
        std::vector<double> steps;
    } const cases[] = {
        {"5 seconds back", at(10, 58, 0), {-5}},
        {"90 seconds back", at(10, 58, 0), {-90}},
        {"ten minutes forward", at(10, 58, 0), {600}},
        {"oscillating", at(10, 58, 0), {600, -600, -90, 90, -5, 5, 600, -605}},
        {"back over midnight and forward again", at(0, 0, 30), {-60, 60, 600}},
        {"forward over midnight", at(23, 55, 0), {600, -600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        kit_test::FakeClocks clocks(c.start);
        session.last_activity = SECONDSNOW();
        double idle = 0;
        for (double step : c.steps) {
            clocks.step_wall(step);
            clocks.pass(4);
            idle += 4;
            EXPECT_NO_THROW(TIMECHECK(session.last_activity)) << "after a step of " << step;
        }
        clocks.pass(300 - idle);
        EXPECT_NO_THROW(TIMECHECK(session.last_activity)) << "300 seconds idle";
        clocks.pass(1);
        EXPECT_THROW(TIMECHECK(session.last_activity), DoorEnd) << "301 seconds idle";
        EXPECT_NE(line_.sent.find("Keyboard timeout after 5.0 minutes . . ."), std::string::npos);
    }
}

TEST_F(WatchTest, LimitBelowOneMinuteBecomesFiveMinutes) {
    session.inactivity_limit = 30;
    EXPECT_FALSE(watch_ends_door(at(9, 0, 0), at(9, 3, 20)));
    EXPECT_EQ(session.inactivity_limit, 300);
}

TEST_F(WatchTest, MissingActivityTimeIsTakenAsNow) {
    session.last_activity = 0;
    EXPECT_FALSE(watch_ends_door(0, at(15, 0, 0)));
    EXPECT_EQ(session.last_activity, at(15, 0, 0));
}

TEST_F(WatchTest, TimeLimitEndsWithOneMinuteLeft) {
    caller.minutes_left = 2;
    EXPECT_FALSE(watch_ends_door(at(8, 0, 0), at(8, 0, 10)));
    EXPECT_TRUE(line_.sent.empty());

    caller.minutes_left = 1;
    EXPECT_TRUE(watch_ends_door(at(8, 0, 0), at(8, 0, 10)));
    EXPECT_NE(line_.sent.find("Sorry, but your time has expired!"), std::string::npos);
    EXPECT_NE(line_.sent.find("Thank you for using"), std::string::npos);
    for (const std::string& e : line_.events) EXPECT_NE(e.rfind("sleep", 0), 0u) << "ends at once";
}

TEST_F(WatchTest, IdleLineIsClosedAndOpenedAgainInsideTheWindows) {
    struct Case {
        int idle;
        bool reopens;
    } const cases[] = {
        {49, false}, {50, true}, {52, true}, {55, true}, {56, false},
        {109, false}, {110, true}, {115, true}, {116, false}, {200, false},
    };
    for (const Case& c : cases) {
        restart();
        caller.local_mode = 1;  // the reopening finds the caller and makes the visit remote
        EXPECT_FALSE(watch_ends_door(at(20, 0, 0), at(20, 0, 0) + c.idle)) << c.idle;
        if (c.reopens) {
            const std::vector<std::string> expected = {"close", "sleep 2", "open"};
            EXPECT_EQ(line_.events, expected) << c.idle;
            EXPECT_EQ(caller.local_mode, 0) << c.idle;
        } else {
            EXPECT_TRUE(line_.events.empty()) << c.idle;
            EXPECT_EQ(caller.local_mode, 1) << c.idle;
        }
    }
}

TEST_F(WatchTest, FossilReopeningMustFindTheDriver) {
    caller.use_fossil = 1;
    EXPECT_FALSE(watch_ends_door(at(20, 0, 0), at(20, 0, 53)));
    EXPECT_EQ(caller.fossil_status, 0x1954);

    restart();
    caller.use_fossil = 1;
    line_.carrier = false;  // the line cannot be had: no driver answered
    EXPECT_TRUE(watch_ends_door(at(20, 0, 0), at(20, 0, 53)));
    EXPECT_EQ(caller.fossil_status, 0);
    EXPECT_NE(console().model().row_text(10).find("Fossil driver not initialized!"), std::string::npos);
    EXPECT_EQ(console().model().cell(10, 26).attr, 0x8C) << "blinking light red";
    const std::vector<std::string> expected = {"close", "sleep 2", "open", "sleep 5", "close"};
    EXPECT_EQ(line_.events, expected) << "about 5 seconds, then the door exit closes the port";
}

TEST_F(WatchTest, CarrierEventIsArmedAgainAfterTheReopening) {
    EXPECT_FALSE(watch_ends_door(at(20, 0, 0), at(20, 0, 52)));
    line_.carrier = false;
    EXPECT_THROW(DISPLAY(std::string_view{"hello"}, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0), DoorEnd);
    EXPECT_NE(console().model().row_text(10).find("Carrier lost ... Loading Test Board"), std::string::npos);
}

TEST_F(WatchTest, LocalVisitIsLeftAloneInTheWindow) {
    serial_enable_carrier_event(false);
    serial_close();
    line_.events.clear();
    caller.connect_baud = "LOCAL";
    caller.local_mode = 1;
    EXPECT_FALSE(watch_ends_door(at(20, 0, 0), at(20, 0, 52)));
    EXPECT_TRUE(line_.events.empty());
    EXPECT_EQ(caller.local_mode, 1);
}

TEST_F(WatchTest, CallerGoneAtTheReopeningEndsWithoutGoodbye) {
    line_.carrier = false;
    EXPECT_TRUE(watch_ends_door(at(20, 0, 0), at(20, 1, 52)));
    EXPECT_EQ(console().model().row_text(10).substr(19, 35), "Carrier lost ... Loading Test Board");
    EXPECT_EQ(console().model().cell(10, 20).attr, 0x0C);
    EXPECT_EQ(console().model().cell(10, 37).attr, 0x0B);
    EXPECT_EQ(line_.sent.find("Thank you for using"), std::string::npos);
}

TEST_F(WatchTest, CarrierLostDuringOutputEndsTheDoor) {
    DISPLAY(std::string_view{"first line"}, 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
    line_.carrier = false;
    try {
        DISPLAY(std::string_view{"second line"}, 15, 0, 0, 0, 0, 0, 1, 0, 0, 0);
        ADD_FAILURE() << "the door went on after carrier loss";
    } catch (const DoorEnd& end) {
        EXPECT_EQ(end.status, 0);
    }
    EXPECT_EQ(line_.sent.find("second line"), std::string::npos);
    EXPECT_NE(console().model().row_text(10).find("Carrier lost ..."), std::string::npos);
    EXPECT_EQ(line_.sent.find("Thank you for using"), std::string::npos);
}

}  // namespace
}  // namespace varnelle
