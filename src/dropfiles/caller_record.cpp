// The caller record and its time recomputation.
#include "dropfiles/caller_record.h"

namespace varnelle {

// Holds the run's one caller record and derives its running minute counters from the clock, with
// allowance for midnight.
CallerRecord caller;

void caller_recompute_time(CallerRecord& rec, int hour, int minute) {
    int clock_minute = hour * 60 + minute;
    // A door opened at minute 1430 and checked at 00:10 counts 10 as 1450, so door_minutes is 20.
    if (clock_minute < rec.door_start_minute) clock_minute += 1440;
    rec.clock_minute = static_cast<std::int16_t>(clock_minute);
    rec.door_minutes = static_cast<std::int16_t>(clock_minute - rec.door_start_minute);
    int used = clock_minute - rec.logon_minute;
    if (used < 0) used += 1440;
    rec.minutes_used = static_cast<std::int16_t>(used);
    int left = rec.minutes_left_at_start - rec.time_taken - rec.door_minutes;
    rec.minutes_left = static_cast<std::int16_t>(left <= 0 ? 0 : left);
}

}  // namespace varnelle
