// The time and line watch of the real door (build/kitdoor), with the caller on a socket and
// the sysop's console on a pty. Times of day and long idle stretches come from libfaketime:
// either a clock held still and moved by the test, or a clock running ten or twenty times fast.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness/door_process.h"

namespace e2e {
namespace {

double real_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string faketime_library() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"}) {
        if (std::filesystem::exists(p)) return p;
    }
    return {};
}

// The door's clock: held at a time of day that the test moves (set), or running fast from a
// start time (the speed given).
class DoorClock {
public:
    DoorClock(std::string dir, const std::string& start, int speed = 0) : path_(std::move(dir) + "/faketime.rc") {
        const std::string lib = faketime_library();
        if (lib.empty()) ADD_FAILURE() << "libfaketime is missing (scripts/deps.sh installs faketime)";
        env_["LD_PRELOAD"] = lib;
        if (speed > 0) {
            env_["FAKETIME"] = "@" + start + " x" + std::to_string(speed);
        } else {
            set(start);
            env_["FAKETIME_TIMESTAMP_FILE"] = path_;
            env_["FAKETIME_NO_CACHE"] = "1";
            env_["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
        }
    }
    // "yyyy-mm-dd hh:mm:ss"; written whole and renamed, so the door never reads half a time.
    void set(const std::string& stamp) {
        write_file(path_ + ".new", stamp + "\n");
        std::filesystem::rename(path_ + ".new", path_);
    }
    const std::map<std::string, std::string>& env() const { return env_; }

private:
    std::string path_;
    std::map<std::string, std::string> env_;
};

// HALVIC.SYS for JOHN CALLER on node 3 at 2400 baud, security 20, `minutes` left.
std::string halvic_sys(int minutes) {
    const std::vector<std::string> lines = {
        "17", "JOHN CALLER", "SECRET", "20", "N", "Y", std::to_string(minutes), "555-1234", "SPRINGFIELD",
        "01-01-70", "3", "1", "2400", "9600", "carried", "N", "Test Board", "Sam Sysop"};
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

struct Visit {
    std::string dir;
    std::unique_ptr<DoorProcess> door;

    std::string drop_file() const { return dir + "/HALVIC.SYS"; }
};

Visit start_visit(const std::string& tag, int minutes, const std::map<std::string, std::string>& env,
                  std::function<void(const std::string&)> before = {}) {
    Visit v;
    v.dir = make_temp_dir(tag);
    write_file(v.dir + "/door.cfg", v.dir + "/HALVIC.SYS\r\nTest Board\r\nSam\r\nSysop\r\n");
    write_file(v.drop_file(), halvic_sys(minutes));
    if (before) before(v.dir);
    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    o.args = {v.dir + "/door.cfg"};
    o.cwd = v.dir;
    o.env = env;
    v.door = std::make_unique<DoorProcess>(o);
    EXPECT_TRUE(v.door->wait_caller_text("it command?", 20)) << v.door->caller().text();
    EXPECT_TRUE(v.door->wait_console_text("it command?", 20)) << v.door->console().text();
    return v;
}

// Pumps both sides for `seconds` of real time: the pace of a caller who presses a key now
// and then, or the room for something that must not happen; never a wait for an outcome.
void keep_reading(DoorProcess& door, double seconds) {
    const double until = real_seconds() + seconds;
    while (real_seconds() < until) door.pump(0.05);
}

// Rows 1 to 23 of a screen: the text window, without the status lines.
std::string text_rows(const VtScreen& screen) {
    std::string out;
    for (int row = 1; row <= 23; ++row) out += screen.row(row) + "\n";
    return out;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(SysopWatch, InactivityEndsAfter301SecondsNotAfter300) {
    const std::string dir_hint = make_temp_dir("watch-clock");
    DoorClock clock(dir_hint, "2026-12-22 10:58:00");
    Visit v = start_visit("watch-idle", 60, clock.env());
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
    EXPECT_EQ(lines_of(read_file(v.drop_file())).at(1), "JOHN CALLER") << "drop file written back";
}

TEST(SysopWatch, TimeLimitEndsTheVisitWithOneMinuteLeft) {
    const std::string dir_hint = make_temp_dir("limit-clock");
    DoorClock clock(dir_hint, "2026-12-22 10:58:00");
    Visit v = start_visit("watch-limit", 3, clock.env());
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
    EXPECT_EQ(lines_of(read_file(v.drop_file())).at(6), "1") << "minutes left written back";
}

// Where the door's process waits in the kernel ("poll...", "...nanosleep"; empty where the
// system does not tell).
std::string waiting_in(int pid) {
    std::string w = read_file("/proc/" + std::to_string(pid) + "/wchan");
    return w == "0" ? std::string{} : w;
}

TEST(SysopWatch, LineWatchReopensAnIdleLineAndKeepsTheCallerConnected) {
    const std::string dir_hint = make_temp_dir("reopen-clock");
    constexpr int kSpeed = 5;
    DoorClock clock(dir_hint, "2026-12-22 10:58:00", kSpeed);
    Visit v = start_visit("watch-reopen", 60, clock.env());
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
    Visit v = start_visit("watch-carrier", 60, {});
    DoorProcess& door = *v.door;
    door.send_caller("S");
    ASSERT_TRUE(door.wait_caller_text("Scroll line 1 "));
    door.hang_up();
    EXPECT_EQ(door.wait_exit(20), 0);
    // (The terminal may have scrolled as the console was handed back, so no row is asked for.)
    EXPECT_TRUE(door.wait_console_text("                   Carrier lost ... Loading Test Board", 5))
        << door.console().text();
    EXPECT_EQ(door.caller_bytes().find("Thank you for using"), std::string::npos);
    EXPECT_EQ(lines_of(read_file(v.drop_file())).at(1), "JOHN CALLER") << "drop file written back";
}

TEST(SysopWatch, CallerIdleAtARedrawnPromptIsStillTimedOut) {
    const std::string dir_hint = make_temp_dir("redraw-clock");
    DoorClock clock(dir_hint, "2026-12-22 10:58:00", 10);
    Visit v = start_visit("watch-redraw", 60, clock.env());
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
    const std::string dir_hint = make_temp_dir("enter-clock");
    DoorClock clock(dir_hint, "2026-12-22 10:58:00", kSpeed);
    Visit v = start_visit("watch-enter", 60, clock.env());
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
