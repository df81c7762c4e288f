// The machine's local clock and sleeping waits (the door never spins).
#include "platform/clock.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace varnelle {

namespace {

constexpr double kSecondsPerDay = 86400;

WallClockReader test_wall = nullptr;
MonotonicReader test_monotonic = nullptr;

// Where the visit clock started: its seconds after midnight then, and the monotonic clock's
// reading at that moment.
struct VisitClockStart {
    bool started = false;
    double second_of_day = 0;
    double monotonic = 0;
};
VisitClockStart visit_start;

LocalTime local_time_of(std::time_t now) {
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

}  // namespace

LocalTime clock_now() {
    if (test_wall != nullptr) return test_wall();
    return local_time_of(std::time(nullptr));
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
    if (test_monotonic != nullptr) return test_monotonic();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void visit_clock_start() {
    // The wall clock's fraction of a second too, so that the visit clock's seconds and minutes
    // turn over with the wall clock's.
    double second_of_day = 0;
    if (test_wall != nullptr) {
        second_of_day = seconds_after_midnight(test_wall());
    } else {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        second_of_day = seconds_after_midnight(local_time_of(ts.tv_sec)) +
                        static_cast<double>(ts.tv_nsec) / 1e9;
    }
    visit_start = {
        .started = true, .second_of_day = second_of_day, .monotonic = monotonic_seconds()};
}

double visit_clock_seconds() {
    if (!visit_start.started) visit_clock_start();
    const double elapsed = monotonic_seconds() - visit_start.monotonic;
    return std::fmod(visit_start.second_of_day + (elapsed > 0 ? elapsed : 0), kSecondsPerDay);
}

int visit_clock_second_of_day() { return static_cast<int>(visit_clock_seconds()); }

int visit_clock_minute_of_day() { return visit_clock_second_of_day() / 60; }

void clock_use_for_test(WallClockReader wall, MonotonicReader monotonic) {
    test_wall = wall;
    test_monotonic = monotonic;
    visit_start = {};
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
