// Fake wall and monotonic clocks for the door's tests: time that passes only when a test says
// so (on both clocks), and steps of the wall clock alone, as a time server's corrections make.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "dropfiles/caller_record.h"
#include "platform/clock.h"

namespace varnelle::kit_test {

class FakeClocks {
public:
    // The wall clock at `second_of_day` on 2026-12-22; the visit clock and the door's start
    // minute start from it.
    explicit FakeClocks(double second_of_day) {
        state() = State{};
        state().wall = second_of_day;
        state().monotonic = 5000.0;
        varnelle::clock_use_for_test(&wall_now, &monotonic_now);
        varnelle::visit_clock_start();
        varnelle::caller.door_start_minute =
            static_cast<std::int16_t>(varnelle::visit_clock_minute_of_day());
    }
    ~FakeClocks() { varnelle::clock_use_for_test(nullptr, nullptr); }
    FakeClocks(const FakeClocks&) = delete;
    FakeClocks& operator=(const FakeClocks&) = delete;

    // Time passes: both clocks move on.
    void pass(double seconds) {
        state().wall += seconds;
        state().monotonic += seconds;
    }
    // The wall clock alone is set forward (or back, when negative).
    void step_wall(double seconds) { state().wall += seconds; }
    // From now on every read of the monotonic clock lets `seconds` pass, and steps the wall
    // clock by the next of `steps` in turn (round and round; none when empty).
    void on_every_read(double seconds, std::vector<double> steps) {
        state().per_read = seconds;
        state().steps = std::move(steps);
        state().next_step = 0;
    }

private:
    struct State {
        double wall = 0;  // seconds after midnight, any number of days on
        double monotonic = 0;
        double per_read = 0;
        std::vector<double> steps;
        std::size_t next_step = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
    static varnelle::LocalTime wall_now() {
        const long total = static_cast<long>(std::floor(state().wall));
        const long second = (total % 86400 + 86400) % 86400;
        return varnelle::LocalTime{.year = 2026,
                                   .month = 12,
                                   .day = 22,
                                   .hour = static_cast<int>(second / 3600),
                                   .minute = static_cast<int>(second / 60 % 60),
                                   .second = static_cast<int>(second % 60)};
    }
    static double monotonic_now() {
        State& s = state();
        const double now = s.monotonic;
        s.monotonic += s.per_read;
        s.wall += s.per_read;
        if (!s.steps.empty()) s.wall += s.steps[s.next_step++ % s.steps.size()];
        return now;
    }
};

}  // namespace varnelle::kit_test
