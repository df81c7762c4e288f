// The time and line watch of the real door (build/kitdoor), with the caller on a socket and
// the sysop's console on a pty. Times of day and long idle stretches come from libfaketime:
// either a clock held still and moved by the test, or a clock running ten or twenty times fast,
// the monotonic clock (on which the door measures elapsed time) held, moved and sped up with it.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"

namespace e2e {
namespace {

double real_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Pumps both sides for `seconds` of real time: the pace of a caller who presses a key now
// and then, or the room for something that must not happen; never a wait for an outcome.
void keep_reading(DoorProcess& door, double seconds) {
    const double until = real_seconds() + seconds;
    while (real_seconds() < until) door.pump(0.05);
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(SysopWatch, InactivityEndsAfter301SecondsNotAfter300) {
    DoorClock clock("2026-12-22 10:58:00");
    KitVisit v = start_kit_visit("watch-idle", clock.env());
    DoorProcess& door = *v.door;
    ASSERT_TRUE(door.wait_console_text("10:58", 10, 25));

    clock.set("2026-12-22 11:03:00");
    // The status lines are drawn again at 11:03:00, after the watch of that same pass.
    ASSERT_TRUE(door.wait_console_text("11:03", 10, 25)) << door.console().text();
    keep_reading(door, 1.5);  // the held clock makes a pass about once a second
    EXPECT_TRUE(door.running());
    EXPECT_EQ(door.caller_bytes().find("Keyboard timeout"), std::string::npos);

    clock.set("2026-12-22 11:03:01");
    EXPECT_TRUE(door.wait_caller_text("Keyboard timeout after 5.0 minutes . . .", 15)) << door.caller().text();
    EXPECT_EQ(door.wait_exit(15), 0);
    EXPECT_NE(door.caller_bytes().find("Thank you for using"), std::string::npos);
    EXPECT_EQ(v.drop_lines().at(1), "JOHN CALLER") << "drop file written back";
}

TEST(SysopWatch, TimeLimitEndsTheVisitWithOneMinuteLeft) {
    DoorClock clock("2026-12-22 10:58:00");
    KitVisit v = start_kit_visit("watch-limit", clock.env(), 3);
    DoorProcess& door = *v.door;
    ASSERT_TRUE(door.wait_console_text("10:58", 10, 25));
    EXPECT_EQ(door.console().row(25).substr(70, 3), "  3");

    clock.set("2026-12-22 10:59:00");
    ASSERT_TRUE(door.wait_console_text("10:59", 10, 25));
    EXPECT_EQ(door.console().row(25).substr(70, 3), "  2");
    keep_reading(door, 1.5);
    EXPECT_TRUE(door.running()) << "two minutes left: the visit goes on";

    clock.set("2026-12-22 11:00:00");
    EXPECT_TRUE(door.wait_caller_text("Sorry, but your time has expired!", 15)) << door.caller().text();
    EXPECT_EQ(door.wait_exit(15), 0);
    EXPECT_EQ(v.drop_lines().at(6), "1") << "minutes left written back";
}

// Passes that never fall on a 30-second mark (the held clock stands one second past each):
// the status lines are refreshed all the same, and the time limit ends the visit on time.
TEST(SysopWatch, StatusRefreshAndTimeLimitWhenNoPassFallsOnTheMark) {
    DoorClock clock("2026-12-22 10:58:00");
    KitVisit v = start_kit_visit("watch-late-pass", clock.env(), 3);
    DoorProcess& door = *v.door;
    ASSERT_TRUE(door.wait_console_text("10:58", 10, 25));

    clock.set("2026-12-22 10:59:01");
    ASSERT_TRUE(door.wait_console_text("10:59", 10, 25)) << door.console().text();
    EXPECT_EQ(door.console().row(25).substr(70, 3), "  2");
    EXPECT_EQ(door.console().row(24).substr(70, 3), "  1") << "minutes used";

    clock.set("2026-12-22 11:00:01");
    EXPECT_TRUE(door.wait_caller_text("Sorry, but your time has expired!", 15)) << door.caller().text();
    EXPECT_EQ(door.wait_exit(15), 0);
    EXPECT_EQ(v.drop_lines().at(6), "1") << "minutes left written back";
}

// Where the door's process waits in the kernel ("poll...", "...nanosleep"; empty where the
// system does not tell).
std::string waiting_in(int pid) {
    std::string w = read_file("/proc/" + std::to_string(pid) + "/wchan");
    return w == "0" ? std::string{} : w;
}

TEST(SysopWatch, LineWatchReopensAnIdleLineAndKeepsTheCallerConnected) {
    constexpr int kSpeed = 5;
    DoorClock clock("2026-12-22 10:58:00", kSpeed);
    KitVisit v = start_kit_visit("watch-reopen", clock.env());
    DoorProcess& door = *v.door;
    const std::string caller_before = door.caller().text();
    const std::string console_before = text_rows(door.console());

    // Between closing the port and opening it again (at 50 to 55 seconds idle) the door
    // sleeps for about 2 seconds; otherwise it waits in poll. A minute of the door's clock
    // is 12 seconds here.
    bool slept = false;
    bool told = false;
    for (const double until = real_seconds() + 60.0 / kSpeed; real_seconds() < until;) {
        door.pump(0.02);
        const std::string w = waiting_in(door.pid());
        told = told || !w.empty();
        slept = slept || w.find("nanosleep") != std::string::npos;
    }
    ASSERT_TRUE(door.running());
    if (told) {
        EXPECT_TRUE(slept) << "the port was not closed and opened again";
    }
    EXPECT_EQ(door.caller().text(), caller_before) << "the caller sees nothing of it";
    EXPECT_EQ(text_rows(door.console()), console_before) << "nor does the sysop";

    door.send_caller("O");
    ASSERT_TRUE(door.wait_caller_text("Yes or no?"));
    door.send_caller("y");
    EXPECT_TRUE(door.wait_caller_text("You typed [y]")) << door.caller().text();
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(20), 0);
}

TEST(SysopWatch, CarrierLossDuringOutputEndsWithTheLocalMessage) {
    KitVisit v = start_kit_visit("watch-carrier", {});
    DoorProcess& door = *v.door;
    door.send_caller("S");
    ASSERT_TRUE(door.wait_caller_text("Scroll line 1 "));
    door.hang_up();
    EXPECT_EQ(door.wait_exit(20), 0);
    // (The terminal may have scrolled as the console was handed back, so no row is asked for.)
    EXPECT_TRUE(door.wait_console_text("                   Carrier lost ... Loading Test Board", 5))
        << door.console().text();
    EXPECT_EQ(door.caller_bytes().find("Thank you for using"), std::string::npos);
    EXPECT_EQ(v.drop_lines().at(1), "JOHN CALLER") << "drop file written back";
}

TEST(SysopWatch, CallerIdleAtARedrawnPromptIsStillTimedOut) {
    DoorClock clock("2026-12-22 10:58:00", 10);
    KitVisit v = start_kit_visit("watch-redraw", clock.env());
    DoorProcess& door = *v.door;
    door.send_caller("R");
    ASSERT_TRUE(door.wait_caller_text("Again:"));
    // 180 seconds: the prompt runs out and is asked again; at 301 seconds the watch ends the
    // visit, before the second time-out at 361 seconds.
    ASSERT_TRUE(door.wait_caller_text("Keyboard timeout after 5.0 minutes . . .", 90)) << door.caller().text();
    EXPECT_EQ(count_of(door.caller_bytes(), "Again:"), 2u);
    EXPECT_EQ(door.wait_exit(20), 0);
}

TEST(SysopWatch, CallerPressingEnterEveryHundredSecondsStays) {
    constexpr int kSpeed = 20;
    DoorClock clock("2026-12-22 10:58:00", kSpeed);
    KitVisit v = start_kit_visit("watch-enter", clock.env());
    DoorProcess& door = *v.door;
    door.send_caller("R");
    ASSERT_TRUE(door.wait_caller_text("Again:"));
    for (int press = 1; press <= 6; ++press) {  // ten minutes of the door's clock
        keep_reading(door, 100.0 / kSpeed);
        ASSERT_TRUE(door.running()) << "timed out before ENTER " << press;
        door.send_caller("\r");
    }
    keep_reading(door, 0.5);
    EXPECT_EQ(door.caller_bytes().find("Keyboard timeout"), std::string::npos);
    door.send_caller("x\r");
    EXPECT_TRUE(door.wait_caller_text("You typed [x]")) << door.caller().text();
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(20), 0);
}

}  // namespace
}  // namespace e2e
