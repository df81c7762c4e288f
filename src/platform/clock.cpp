// The machine's local clock and sleeping waits (the door never spins).
#include "platform/clock.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace varnelle {

LocalTime clock_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return LocalTime{.year = tm.tm_year + 1900,
                     .month = tm.tm_mon + 1,
                     .day = tm.tm_mday,
                     .hour = tm.tm_hour,
                     .minute = tm.tm_min,
                     // a leap second reads as the last second of its minute
                     .second = tm.tm_sec > 59 ? 59 : tm.tm_sec};
}

int seconds_after_midnight(const LocalTime& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

int minute_of_day(const LocalTime& t) { return t.hour * 60 + t.minute; }

std::string clock_hhmm(const LocalTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
    return buf;
}

std::string clock_hhmmss(const LocalTime& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string clock_mmddyyyy(const LocalTime& t) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
    return buf;
}

std::string clock_mmddyy(const LocalTime& t) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", t.month, t.day, t.year % 100);
    return buf;
}

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void sleep_seconds(double seconds) {
    if (!(seconds > 0)) return;
    timespec req{};
    req.tv_sec = static_cast<std::time_t>(seconds);
    req.tv_nsec = static_cast<long>(std::lround((seconds - static_cast<double>(req.tv_sec)) * 1e9));
    if (req.tv_nsec >= 1000000000L) {
        ++req.tv_sec;
        req.tv_nsec -= 1000000000L;
    }
    // A signal (carrier loss) interrupts the sleep; the rest is slept so the wait keeps its
    // length, and the signal's flag is seen by the next check.
    timespec rem{};
    while (nanosleep(&req, &rem) == -1 && errno == EINTR) req = rem;
}

}  // namespace varnelle
