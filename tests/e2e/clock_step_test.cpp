// Steps of the wall clock during a visit of the real door (build/kitdoor): libfaketime moves
// the wall clock back and forward as a time server's corrections do, while the monotonic clock
// runs on untouched. A typing caller is never timed out, a prompt's limit does not run out,
// and the minutes used and left (status lines, the log's end line, the drop file written
// back) count only the time that went by; the wall clock is what the screens show.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"

namespace e2e {
namespace {

constexpr const char* kStart = "2026-12-22 10:58:00";  // UTC
constexpr std::string_view kHome = "\x1b[H", kF10 = "\x1b[21~", kEsc = "\x1b";

double real_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// "yyyy-mm-dd hh:mm:ss" or "hh:mm" of a UTC time.
std::string utc_text(time_t t, const char* format) {
    tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

time_t utc_of(const char* stamp) {
    tm parts{};
    std::sscanf(stamp, "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                &parts.tm_hour, &parts.tm_min, &parts.tm_sec);
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return timegm(&parts);
}

// The door's wall clock: from kStart on at the real pace, set forward or back by the test
// (libfaketime's "@" start reread from a file at every look). Its monotonic clock is left
// alone, as a time server leaves it.
class SteppedClock {
public:
    SteppedClock() : path_(make_temp_dir("stepped-clock") + "/faketime.rc") {
        const std::string lib = faketime_library();
        if (lib.empty())
            ADD_FAILURE() << "libfaketime is missing (scripts/deps.sh installs faketime)";
        step_to(0);
        env_ = {{"LD_PRELOAD", lib},
                {"FAKETIME_TIMESTAMP_FILE", path_},
                {"FAKETIME_NO_CACHE", "1"},
                {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                {"TZ", "UTC"}};
    }
    // The wall clock stands `offset` seconds off the true time from now on; written whole and
    // renamed, so the door never reads half a time.
    void step_to(int offset) {
        offset_ = offset;
        write_file(path_ + ".new",
                   "@" + utc_text(utc_of(kStart) + offset, "%Y-%m-%d %H:%M:%S") + "\n");
        std::filesystem::rename(path_ + ".new", path_);
    }
    // The door is started now (its clocks begin before it can read them).
    void door_starts() { started_ = real_seconds(); }
    double real_seconds_since_start() const { return real_seconds() - started_; }
    // The whole minutes that truly went by since the door started, at the most.
    int minutes_at_most() const { return static_cast<int>(real_seconds_since_start() / 60); }
    // What the door's wall clock may show now as "hh:mm": its start a little after ours.
    std::set<std::string> shown_now() const {
        const double since = real_seconds_since_start();
        std::set<std::string> shown;
        for (double late : {0.0, 1.0, 2.0, 5.0})
            shown.insert(
                utc_text(utc_of(kStart) + offset_ + static_cast<time_t>(since - late), "%H:%M"));
        return shown;
    }
    const std::map<std::string, std::string>& env() const { return env_; }

private:
    std::string path_;
    std::map<std::string, std::string> env_;
    int offset_ = 0;
    double started_ = 0;
};

KitVisit start_stepped_visit(const std::string& tag, SteppedClock& clock) {
    clock.door_starts();
    return start_kit_visit(tag, clock.env());
}

// The minutes of the log's end line ("end: ..., N minutes, exit status S"); -1 when none.
int end_line_minutes(const std::string& log) {
    for (const std::string& line : lines_of(log)) {
        const std::size_t at = line.find(": end: ");
        if (at == std::string::npos) continue;
        const std::size_t comma = line.find(", ", at);
        if (comma == std::string::npos) return -1;
        return std::stoi(line.substr(comma + 2));
    }
    return -1;
}

// The status lines drawn afresh (HOME twice: the help lines and back), as the door sees its
// clocks now.
void redraw_status_lines(DoorProcess& door) {
    door.send_console(kHome);
    ASSERT_TRUE(door.wait_console_text("F10=Chat", 10, 25)) << door.console().text();
    door.send_console(kHome);
    ASSERT_TRUE(door.wait_console_text("HOME=Help", 10, 25)) << door.console().text();
}

// A caller types an answer at a prompt with a 180-second limit, a key after each step of the
// wall clock; each key is seen (its echo) before the clock steps again, so the pass that took
// it had read the stepped clock first.
TEST(ClockStep, TypingCallerIsNeverTimedOutAndTimeUsedCountsOnlyTheTimeThatWentBy) {
    struct Case {
        const char* name;
        std::vector<int> offsets;  // the wall clock's offset in seconds before each key
    } const cases[] = {
        {"5 seconds back", {-5}},
        {"90 seconds back", {-90}},
        {"ten minutes forward", {600}},
        {"oscillating", {600, 0, -90, 0, -5, 600, -90, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SteppedClock clock;
        KitVisit v = start_stepped_visit("clock-step", clock);
        DoorProcess& door = *v.door;
        door.send_caller("R");
        ASSERT_TRUE(door.wait_caller_text("Again:")) << door.caller().text();

        std::string typed;
        for (int offset : c.offsets) {
            clock.step_to(offset);
            typed += static_cast<char>('a' + typed.size());
            door.send_caller(typed.substr(typed.size() - 1));
            ASSERT_TRUE(door.wait_caller_text("Again: " + typed)) << "offset " << offset << "\n"
                                                                  << door.caller().text();
        }
        redraw_status_lines(door);
        EXPECT_EQ(clock.shown_now().count(door.console().row(25).substr(74, 5)), 1u)
            << "the wall clock is shown: " << door.console().row(25);
        const int most = clock.minutes_at_most();
        const int used = std::stoi(door.console().row(24).substr(70, 3));
        EXPECT_LE(used, most) << "minutes used: " << door.console().row(24);
        door.send_caller("\r");
        EXPECT_TRUE(door.wait_caller_text("You typed [" + typed + "]")) << door.caller().text();

        door.send_caller("Q");
        ASSERT_EQ(door.wait_exit(20), 0);
        const int spent = clock.minutes_at_most();
        EXPECT_EQ(door.caller_bytes().find("Keyboard timeout"), std::string::npos);
        const std::string& bytes = door.caller_bytes();
        ASSERT_NE(bytes.find("Again: "), std::string::npos);
        EXPECT_EQ(bytes.find("Again: "), bytes.rfind("Again: "))
            << "the prompt's limit never ran out";
        const int logged = end_line_minutes(read_file(v.dir + "/VARNELLE.LOG"));
        EXPECT_GE(logged, 0) << read_file(v.dir + "/VARNELLE.LOG");
        EXPECT_LE(logged, spent) << read_file(v.dir + "/VARNELLE.LOG");
        const int left = std::stoi(v.drop_lines().at(6));
        EXPECT_GE(left, 60 - spent) << "minutes left written back";
        EXPECT_LE(left, 60) << "minutes left written back";
    }
}

// The chat's minutes are counted on the monotonic clock: a chat that starts with the wall
// clock ten minutes fast and ends with it set right gives back and takes nothing, while both
// of its lines show the wall clock's time.
TEST(ClockStep, ChatAcrossAStepGivesBackOnlyItsOwnMinutes) {
    SteppedClock clock;
    KitVisit v = start_stepped_visit("clock-step-chat", clock);
    DoorProcess& door = *v.door;

    clock.step_to(600);
    std::set<std::string> shown = clock.shown_now();
    door.send_console(kF10);
    ASSERT_TRUE(door.wait_caller_text("Sysop CHAT active at ", 10, 1)) << door.caller().text();
    EXPECT_EQ(shown.count(door.caller().row(1).substr(21, 5)), 1u) << door.caller().row(1);

    clock.step_to(0);
    shown = clock.shown_now();
    door.send_caller("hello sysop\r");
    ASSERT_TRUE(door.wait_console_text("hello sysop", 10, 3)) << door.console().text();
    door.send_console(kEsc);
    ASSERT_TRUE(door.wait_caller_text("Sysop CHAT ended at ")) << door.caller().text();
    const std::string caller_text = door.caller().text();
    const std::size_t at = caller_text.find("Sysop CHAT ended at ") + 20;
    EXPECT_EQ(shown.count(caller_text.substr(at, 5)), 1u) << caller_text;

    ASSERT_TRUE(door.wait_caller_text("Press <ENTER> to Continue"));
    door.send_caller("\r");
    ASSERT_TRUE(door.wait_caller_text("it command?")) << door.caller().text();
    door.send_caller("Q");
    ASSERT_EQ(door.wait_exit(20), 0);
    const int spent = clock.minutes_at_most();
    EXPECT_EQ(door.caller_bytes().find("Keyboard timeout"), std::string::npos);
    const int left = std::stoi(v.drop_lines().at(6));
    EXPECT_GE(left, 60 - spent) << "minutes left written back";
    EXPECT_LE(left, 60) << "minutes left written back";
    const int logged = end_line_minutes(read_file(v.dir + "/VARNELLE.LOG"));
    EXPECT_GE(logged, 0);
    EXPECT_LE(logged, spent);
}

}  // namespace
}  // namespace e2e
