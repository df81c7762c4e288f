// The time and line watch: inactivity, the time limit and carrier.
#pragma once

#include <cstdint>

namespace varnelle {

constexpr std::int32_t kSecondsPerDay = 86400;

// Seconds after midnight on the visit clock (platform/clock.h): the wall clock's time of day
// at the door's start, counted on by the monotonic clock, so that idle time and prompt limits
// measured from it never jump with the wall clock.
std::int32_t SECONDSNOW();
// Runs on every pass of GETLINE's key loop; returns, or ends the door.
void TIMECHECK(std::int32_t last_activity);
// The carrier-loss handler: local message, then DOOREXIT("N").
[[noreturn]] void CARRIERLOST();

// TIMECHECK at a given time of day (seconds after midnight), for tests and for TIMECHECK itself.
void timecheck_at(std::int32_t last_activity, std::int32_t now);
// Seconds from `earlier` to `later`, both seconds after midnight, across midnight too
// (0 to 86399).
std::int32_t seconds_between(std::int32_t earlier, std::int32_t later);

// The watch's waits of about n seconds (sleep_seconds unless a test puts its own in place;
// null restores the real one).
using WatchSleep = void (*)(double seconds);
void watch_use_sleep_for_test(WatchSleep sleep);
void watch_sleep(double seconds);

}  // namespace varnelle
