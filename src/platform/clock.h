// The machine's local clock, and waits that sleep instead of spinning.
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

// "About n seconds": sleeps (n x 18 ticks of the PC timer is n seconds here).
void sleep_seconds(double seconds);

}  // namespace varnelle
