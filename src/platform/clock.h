// The machine's local clock, the visit clock on which elapsed time is measured, and waits
// that sleep instead of spinning.
#pragma once

#include <string>

namespace varnelle {

struct LocalTime {
    int year;    // four digits
    int month;   // 1 to 12
    int day;     // 1 to 31
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 59
};

LocalTime clock_now();
int seconds_after_midnight(const LocalTime& t);
int minute_of_day(const LocalTime& t);
std::string clock_hhmm(const LocalTime& t);      // "hh:mm"
std::string clock_hhmmss(const LocalTime& t);    // "hh:mm:ss"
std::string clock_mmddyyyy(const LocalTime& t);  // "mm-dd-yyyy"
std::string clock_mmddyy(const LocalTime& t);    // "mm-dd-yy"

// Monotonic seconds, for measuring waits.
double monotonic_seconds();

// The visit clock: a time of day in seconds after midnight (0 to 86399.999...) that was the
// wall clock's when visit_clock_start() last ran and has since been counted on by the
// monotonic clock, going round at midnight. Elapsed time is measured on it: a step of the wall
// clock (a time server's correction, summer time) moves none of it, while a visit across
// midnight counts on as the wall clock does. Read before any start, it starts itself.
void visit_clock_start();
double visit_clock_seconds();
// The visit clock's whole seconds after midnight and minute of the day.
int visit_clock_second_of_day();
int visit_clock_minute_of_day();

// Puts a fake wall clock (its local time) and a fake monotonic clock in place of the real
// ones, for tests; null pointers restore the real clocks. The visit clock starts again.
using WallClockReader = LocalTime (*)();
using MonotonicReader = double (*)();
void clock_use_for_test(WallClockReader wall, MonotonicReader monotonic);

// "About n seconds": sleeps (n x 18 ticks of the PC timer is n seconds here).
void sleep_seconds(double seconds);

}  // namespace varnelle
