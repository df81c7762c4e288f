// The time and line watch, run by GETLINE on every pass of its key loop: the inactivity
// time-out, the end of the caller's time, the periodic reopening of an idle line, and the
// carrier-loss handler.
#include "door/watch.h"

#include <string>

#include "door/display.h"
#include "door/exit.h"
#include "door/session_state.h"
#include "dropfiles/caller_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "serial/serial.h"

namespace varnelle {

namespace {

constexpr int kDefaultInactivityLimit = 300;  // seconds
constexpr int kShortestInactivityLimit = 60;  // below this the default applies
constexpr std::int16_t kFossilAnswer = 0x1954;

// Idle windows (seconds, both ends included) in which the line is closed and opened again.
struct IdleWindow {
    std::int32_t first;
    std::int32_t last;
};
constexpr IdleWindow kLineWatchWindows[] = {
    {.first = 50, .last = 55},
    {.first = 110, .last = 115},
};

WatchSleep test_sleep = nullptr;

// A number as BASIC's STR$ writes it: a blank in front of a positive one.
std::string basic_number(int n) { return (n >= 0 ? " " : "") + std::to_string(n); }

bool in_line_watch_window(std::int32_t idle) {
    for (const IdleWindow& w : kLineWatchWindows) {
        if (idle >= w.first && idle <= w.last) return true;
    }
    return false;
}

void put_local_cursor_at_tracked() {
    ScreenModel& m = console().model();
    if (m.cursor_row() == session.cursor_row && m.cursor_col() == session.cursor_col) return;
    m.set_cursor(session.cursor_row, session.cursor_col);
    console().flush();
}

[[noreturn]] void inactivity_timeout() {
    const int limit = session.inactivity_limit;
    const std::string text = "Keyboard timeout after" + basic_number(limit / 60) + "." +
                             std::to_string(limit % 60 * 100 / 60) + " minutes . . .";
    NEWLINES(2);
    DISPLAY(std::string_view{text},
            {.foreground = 12, .beep = true, .newline = true, .centre = true});
    watch_sleep(3);
    door_set_end_reason("keyboard time-out");
    DOOREXIT("Y");
}

[[noreturn]] void time_expired() {
    NEWLINES(1);
    DISPLAY(std::string_view{"Sorry, but your time has expired!"},
            {.foreground = 12, .beep = true, .newline = true, .centre = true});
    door_set_end_reason("time limit");
    DOOREXIT("Y");
}

// Closes the caller's port and opens it again as start-up did; the descriptor stays open, so
// the caller stays connected.
void reopen_line() {
    serial_enable_carrier_event(false);
    serial_close();
    watch_sleep(2);
    const bool fossil = caller.use_fossil == 1;
    int status = fossil ? 0 : caller.irq;
    serial_open(caller.com_port, status, 0, 0, 0, 3, fossil);
    if (fossil) {
        caller.fossil_status = static_cast<std::int16_t>(status);
        if (caller.fossil_status != kFossilAnswer) {
            CLRSCR(0);
            DISPLAY(std::string_view{"Fossil driver not initialized!"},
                    {.foreground = 12, .blink = true, .row = 10, .newline = true, .centre = true});
            watch_sleep(5);
            door_set_end_reason("FOSSIL driver not initialized");
            DOOREXIT("Y");
        }
    }
    if (serial_carrier_lost() != 0) CARRIERLOST();
    serial_set_carrier_handler(&CARRIERLOST);
    serial_enable_carrier_event(true);
    caller.local_mode = 0;
}

}  // namespace

std::int32_t SECONDSNOW() { return visit_clock_second_of_day(); }

std::int32_t seconds_between(std::int32_t earlier, std::int32_t later) {
    // A caller who walks away at 23:58 has been idle 3 minutes at 00:01, not -86220 seconds.
    return ((later - earlier) % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
}

void TIMECHECK(std::int32_t last_activity) { timecheck_at(last_activity, SECONDSNOW()); }

void timecheck_at(std::int32_t last_activity, std::int32_t now) {
    if (last_activity < 1) {
        last_activity = now;
        if (session.last_activity < 1) session.last_activity = now;
    }
    const std::int32_t idle = seconds_between(last_activity, now);
    if (session.inactivity_limit < kShortestInactivityLimit) session.inactivity_limit = kDefaultInactivityLimit;

    if (idle > session.inactivity_limit) inactivity_timeout();
    if (caller.minutes_left <= 1) time_expired();

    put_local_cursor_at_tracked();
    const bool has_line = caller.connect_baud != "LOCAL" || caller.local_mode == 0;
    if (has_line && in_line_watch_window(idle)) reopen_line();
}

void CARRIERLOST() {
    // The handler runs from inside a send; what it sends itself must not raise the event again.
    serial_enable_carrier_event(false);
    if (caller.screen_display == -1) {
        CLRSCR(0);
        const AnsiColour red = ANSICOLOR(12, 0);
        const AnsiColour cyan = ANSICOLOR(11, 0);
        console().write("\x1b[10;20f" + red.foreground + red.background + "Carrier lost ..." +
                        cyan.foreground + cyan.background + " Loading " + caller.bbs_name + "\r\n");
        console().flush();
    }
    door_set_end_reason("hang-up");
    DOOREXIT("N");
}

void watch_use_sleep_for_test(WatchSleep sleep) { test_sleep = sleep; }

void watch_sleep(double seconds) {
    if (test_sleep != nullptr) {
        test_sleep(seconds);
    } else {
        sleep_seconds(seconds);
    }
}

}  // namespace varnelle
