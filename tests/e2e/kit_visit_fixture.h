// A visit of the kit's test door (build/kitdoor) for the whole-program tests: HALVIC.SYS for
// JOHN CALLER and the door's configuration in a fresh directory, and a door clock from libfaketime.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness/door_process.h"

namespace e2e {

// Lines as a host writes them, each ended by CR LF.
inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return text;
}

// The lines of a file's text, without their CR.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// HALVIC.SYS for JOHN CALLER on node 3 at 2400 baud, security 20, ANSI on, `minutes` left.
inline std::vector<std::string> halvic_lines(int minutes = 60) {
    return {"17", "JOHN CALLER", "SECRET", "20", "N", "Y", std::to_string(minutes), "555-1234", "SPRINGFIELD",
            "01-01-70", "3", "1", "2400", "9600", "carried", "N", "Test Board", "Sam Sysop"};
}

// Rows 1 to 23 of a screen: the text window, without the status lines.
inline std::string text_rows(const VtScreen& screen) {
    std::string out;
    for (int row = 1; row <= 23; ++row) out += screen.row(row) + "\n";
    return out;
}

inline std::string faketime_library() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"}) {
        if (std::filesystem::exists(p)) return p;
    }
    return {};
}

// The door's clock: held at a time of day that the test moves (set), or running fast from a
// start time (the speed given). Either way the monotonic clock, on which the door measures
// elapsed time, is held, moved and sped up with the wall clock, as time itself would be.
class DoorClock {
public:
    explicit DoorClock(const std::string& start, int speed = 0)
        : path_(make_temp_dir("door-clock") + "/faketime.rc") {
        const std::string lib = faketime_library();
        if (lib.empty()) ADD_FAILURE() << "libfaketime is missing (scripts/deps.sh installs faketime)";
        env_["LD_PRELOAD"] = lib;
        if (speed > 0) {
            env_["FAKETIME"] = "@" + start + " x" + std::to_string(speed);
        } else {
            set(start);
            env_["FAKETIME_TIMESTAMP_FILE"] = path_;
            env_["FAKETIME_NO_CACHE"] = "1";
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

struct KitVisit {
    std::string dir;
    std::unique_ptr<DoorProcess> door;

    std::string drop_path() const { return dir + "/HALVIC.SYS"; }
    std::vector<std::string> drop_lines() const { return lines_of(read_file(drop_path())); }
};

// A visit from HALVIC.SYS with the caller on a socket and the console on a pty, started once
// both screens show the command prompt and the sysop's status lines are up.
inline KitVisit start_kit_visit(const std::string& tag, const std::map<std::string, std::string>& env,
                                int minutes = 60) {
    KitVisit v;
    v.dir = make_temp_dir(tag);
    write_file(v.dir + "/door.cfg", joined({v.drop_path(), "Test Board", "Sam", "Sysop"}));
    write_file(v.drop_path(), joined(halvic_lines(minutes)));
    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    o.args = {v.dir + "/door.cfg"};
    o.cwd = v.dir;
    o.env = env;
    v.door = std::make_unique<DoorProcess>(o);
    EXPECT_TRUE(v.door->wait_caller_text("it command?", 20)) << v.door->caller().text();
    EXPECT_TRUE(v.door->wait_console_text("it command?", 20)) << v.door->console().text();
    EXPECT_TRUE(v.door->wait_console_text("HOME=Help", 20, 25)) << v.door->console().text();
    return v;
}

}  // namespace e2e
