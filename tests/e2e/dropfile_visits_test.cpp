// One whole visit per drop-file kind through the real door: the host writes its drop file for
// node 1's caller on port 1 (a socket), the door shows the list, the caller quits, and the
// files the host gets back are compared byte for byte. The door runs under libfaketime with a
// clock that stands still, and is moved on two minutes before the caller quits, so the
// minutes the door writes back are known exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/board_door.h"
#include "pcboard_samples.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;

namespace {

// The clock stands at 12:40:00 while the list comes up and at 12:42:00 when the caller quits:
// two minutes are inside the list prompt's 180-second limit (a key read in the pass that finds
// the limit passed is dropped), inside the inactivity limit and outside the line watch's idle
// windows; a whole half-minute makes the key loop refresh the time fields at once.
constexpr const char* kStartTime = "1996-01-15 12:40:00";
constexpr const char* kQuitTime = "1996-01-15 12:42:00";

const std::string kBoardName = "Visit Test Board";  // configuration line 2
const std::string kListPrompt = "Next Conf:";

std::string data_dir() {
#ifdef VARNELLE_TEST_DATA
    return VARNELLE_TEST_DATA;
#else
    return (fs::path(__FILE__).parent_path().parent_path() / "data").string();
#endif
}

std::string fixture(const std::string& name) { return e2e::read_file(data_dir() + "/dropfiles/" + name); }

std::string libfaketime() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"})
        if (fs::exists(p)) return p;
    return {};
}

// A door clock that reads its time from a file on every call (libfaketime, preloaded), for the
// wall clock and the monotonic clock alike.
class DoorClock {
public:
    explicit DoorClock(std::string path) : path_(std::move(path)) { set(kStartTime); }
    // Replaced by a rename, so the door never reads half a time.
    void set(const std::string& stamp) const {
        e2e::write_file(path_ + ".new", stamp + "\n");
        fs::rename(path_ + ".new", path_);
    }
    std::map<std::string, std::string> env() const {
        std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
        return {
            {"LD_PRELOAD", libfaketime()},
            {"FAKETIME_TIMESTAMP_FILE", path_},
            {"FAKETIME_NO_CACHE", "1"},  // the monotonic clock is held and moved with it
            {"TZ", "UTC"},
            // a sanitized build would refuse a library loaded before its runtime
            {"ASAN_OPTIONS", (asan.empty() ? "" : asan + ":") + "verify_asan_link_order=0"},
        };
    }

private:
    std::string path_;
};

// ---- text drop files: the fixture as lines, changed line by line

struct LineEdit {
    int line;  // 1-based
    std::string text;
};

std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string edited(const std::string& text, const std::vector<LineEdit>& edits) {
    std::vector<std::string> lines = crlf_lines(text);
    for (const auto& e : edits) {
        if (lines.size() < static_cast<std::size_t>(e.line)) lines.resize(static_cast<std::size_t>(e.line));
        lines[static_cast<std::size_t>(e.line - 1)] = e.text;
    }
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    return out;
}

// ---- PCBoard's binary files

void put16(std::string& b, std::size_t offset, int v) {
    b[offset] = static_cast<char>(v & 0xFF);
    b[offset + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A 144-byte PCBOARD.SYS for the caller on port 1, node 1, logged on at 12:30 with 45
// minutes left.
std::string pcboard_sys(const std::string& connect = "14400") {
    return varnelle::testing::pcboard_sys_bytes({.connect = connect});
}

// What the door puts into that PCBOARD.SYS at 12:42: minutes used since 12:30, 43 left.
std::string pcboard_sys_back() {
    std::string b = pcboard_sys();
    put16(b, 54, 12);
    put16(b, 109, 43);
    return b;
}

std::string users_record(const std::string& city = "SPRINGFIELD") {
    return varnelle::testing::users_record_bytes(city);
}

// Three records; the caller's is number 2.
std::string users_file(const std::string& city = "SPRINGFIELD") {
    return std::string(400, '\x11') + users_record(city) + std::string(400, '\x33');
}

// PCBOARD.DAT: 119 lines, line 29 the users file.
std::string pcboard_dat(const std::string& users_path) {
    std::string text;
    for (int n = 1; n <= 119; ++n) text += (n == 29 ? users_path : "line " + std::to_string(n)) + "\r\n";
    return text;
}

// A long-form USERS.SYS (version 1500) agreeing with the users-file record except for the city.
std::string users_sys(const std::string& last_time_on = "12:40 ") {
    return varnelle::testing::users_sys_bytes({.city = "SHELBYVILLE", .last_time_on = last_time_on});
}

// ---- the host's side of one visit

// Files by their path under the board directory.
using Files = std::map<std::string, std::string>;

struct HostSide {
    std::string drop;       // the drop file named on configuration line 1, under NODE1
    Files written;          // what the host writes before it starts the door
    Files back;             // what it must find after the visit; every other file stays as written
    std::map<std::string, std::string> env{};
    std::vector<std::string> config_more{};  // configuration lines from 6 on
};

HostSide text_kind(const std::string& name, const std::vector<LineEdit>& host, const std::vector<LineEdit>& back) {
    const std::string written = edited(fixture(name), host);
    std::vector<LineEdit> all = host;
    all.insert(all.end(), back.begin(), back.end());
    return HostSide{.drop = name, .written = {{"NODE1/" + name, written}}, .back = {{"NODE1/" + name, edited(fixture(name), all)}}};
}

// Every regular file under `root` with its bytes.
Files snapshot(const std::string& root) {
    Files files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = e2e::read_file(e.path().string());
    return files;
}

// A board with one conference of three messages and enough user records for every drop
// file's record number; no HALVIC.SYS of the writer's own.
vb::Board visit_board() {
    vb::Board b = vb::caller_board();
    b.drop.reset();
    b.users.resize(25);
    b.conferences = {vb::Conference{.name = "Main Board", .messages = vb::numbered_messages(3)}};
    return b;
}

// The board written, the host's files on it and the door's configuration naming the drop file.
struct Visit {
    std::string dir;
    vb::BoardPaths paths;
    std::unique_ptr<DoorClock> clock;
    Files before;

    Visit(const std::string& tag, const HostSide& host) {
        dir = e2e::make_temp_dir(tag);
        paths = vb::write_board(dir + "/board", visit_board());
        for (const auto& [path, bytes] : host.written) {
            fs::create_directories(fs::path(paths.root + "/" + path).parent_path());
            e2e::write_file(paths.root + "/" + path, bytes);
        }
        std::string config = "H:\\NODE1\\" + host.drop + "\r\n" + kBoardName + "\r\nSam\r\nSysop\r\nH:\\NODE1\r\n";
        for (const auto& l : host.config_more) config += l + "\r\n";
        e2e::write_file(paths.config, config);
        clock = std::make_unique<DoorClock>(dir + "/clock");
        before = snapshot(paths.root);
    }

    e2e::DoorOptions options(const HostSide& host, e2e::CallerLink link, std::vector<std::string> more_args = {}) const {
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {paths.config};
        o.args.insert(o.args.end(), more_args.begin(), more_args.end());
        o.cwd = paths.node_dir;
        o.link = link;
        o.env = paths.env;
        for (const auto& [k, v] : clock->env()) o.env[k] = v;
        o.env["PCBDAT"] = "";  // an empty PCBDAT counts as none: PCBOARD.DAT beside the drop file
        for (const auto& [k, v] : host.env) o.env[k] = v;
        return o;
    }

    // Every file as the host left it, except those it gets back changed; nothing added but the
    // visit log in the working directory and the node's lock file.
    void expect_files(const Files& back) const {
        const Files after = snapshot(paths.root);
        for (const auto& [path, bytes] : before) {
            const auto want = back.count(path) ? back.at(path) : bytes;
            const auto got = after.find(path);
            ASSERT_NE(got, after.end()) << path << " is gone";
            EXPECT_EQ(got->second, want) << path;
        }
        for (const auto& [path, bytes] : after) {
            if (before.count(path) == 0 && (path == visit_log_name() || fs::path(path).filename() == "varnelle.lck"))
                continue;
            EXPECT_TRUE(before.count(path)) << path << " was added";
        }
    }
    std::string visit_log_name() const {
        return std::filesystem::relative(paths.node_dir + "/VARNELLE.LOG", paths.root).string();
    }
};

// ---- the kinds, each with a caller on port 1 at node 1

struct KindCase {
    const char* name;
    HostSide (*host)();
};

const KindCase kKinds[] = {
    {"PCBOARD.SYS", [] {
         // PCBOARD.DAT found through PCBDAT, as a DOS path; the users file through its line 29
         return HostSide{.drop = "PCBOARD.SYS",
                         .written = {{"NODE1/PCBOARD.SYS", pcboard_sys()},
                                     {"PCB/PCBOARD.DAT", pcboard_dat("H:\\PCB\\USERS")},
                                     {"PCB/USERS", users_file()}},
                         .back = {{"NODE1/PCBOARD.SYS", pcboard_sys_back()}},
                         .env = {{"PCBDAT", "H:\\PCB\\PCBOARD.DAT"}}};
     }},
    {"USERS.SYS", [] {
         // PCBOARD.SYS and PCBOARD.DAT beside it; the users file takes USERS.SYS's city
         return HostSide{.drop = "USERS.SYS",
                         .written = {{"NODE1/USERS.SYS", users_sys()},
                                     {"NODE1/PCBOARD.SYS", pcboard_sys()},
                                     {"NODE1/PCBOARD.DAT", pcboard_dat("H:\\PCB\\USERS")},
                                     {"PCB/USERS", users_file()}},
                         .back = {{"NODE1/USERS.SYS", users_sys("12:42 ")},
                                  {"NODE1/PCBOARD.SYS", pcboard_sys_back()},
                                  {"PCB/USERS", users_file("SHELBYVILLE")}}};
     }},
    {"DOOR.SYS", [] { return text_kind("DOOR.SYS", {{1, "COM1:"}, {4, "1"}}, {{19, "58"}}); }},
    {"USERINFO.DAT", [] {
         // read after the DOOR.SYS beside it, which goes back to the host untouched
         HostSide h = text_kind("USERINFO.DAT", {}, {{8, "53"}});
         h.written["NODE1/DOOR.SYS"] = edited(fixture("DOOR.SYS"), {{1, "COM1:"}, {4, "1"}});
         return h;
     }},
    // minutes used counted from the logon at 10:15
    {"CALLINFO.BBS", [] { return text_kind("CALLINFO.BBS", {{35, "1"}}, {{5, "88"}, {9, "147"}}); }},
    // the board's name is the configuration's
    {"DORINFO1.DEF", [] { return text_kind("DORINFO1.DEF", {{4, "COM1"}}, {{1, kBoardName}, {12, " 43"}}); }},
    // nothing written back; port and node from configuration lines 5 (a directory: port 1) and 6
    {"GTUSER.BBS", [] {
         HostSide h = text_kind("GTUSER.BBS", {}, {});
         h.config_more = {"1"};
         return h;
     }},
    {"SFDOORS.DAT", [] { return text_kind("SFDOORS.DAT", {{24, "1"}}, {{7, "58"}}); }},
    {"HALVIC.SYS", [] { return text_kind("HALVIC.SYS", {{11, "1"}}, {{7, "48"}, {17, kBoardName}}); }},
};

class DropFileVisit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(libfaketime().empty()) << "libfaketime is not installed (scripts/deps.sh)"; }
};

// Moves the door's clock on to the quitting time. The door counts the minutes when it
// refreshes the status lines, on the first pass that sees the new time: a key read in a pass
// that began before the move would go back with the old minutes. So the move is waited for on
// the minutes-left field of the sysop's status line (row 25, columns 70 to 73).
::testing::AssertionResult clock_moved_to_quit_time(e2e::DoorProcess& door, const Visit& v) {
    const auto minutes_left = [](const e2e::VtScreen& s) {
        const std::string row = s.row(25);
        return row.substr(std::min<std::size_t>(69, row.size()), 4);
    };
    const std::string before = minutes_left(door.console());
    v.clock->set(kQuitTime);
    if (door.wait_console([&](const e2e::VtScreen& s) { return minutes_left(s) != before; })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the status line still shows " << before << " minutes left:\n"
                                         << door.console().text();
}

TEST_F(DropFileVisit, EachKindGoesBackWithTheDoorsFieldsAndNothingElseChanged) {
    for (const KindCase& k : kKinds) {
        SCOPED_TRACE(k.name);
        const HostSide host = k.host();
        const Visit v("visit", host);
        e2e::DoorProcess door(v.options(host, e2e::CallerLink::kSocketPair));
        ASSERT_TRUE(door.wait_caller_text(kListPrompt, 20, 23)) << door.caller().text() << "\n---\n"
                                                                 << door.console().text();
        ASSERT_TRUE(clock_moved_to_quit_time(door, v));
        door.send_caller("Q");
        ASSERT_EQ(door.wait_exit(20), 0) << door.console().text();
        v.expect_files(host.back);
    }
}

// A drop file that makes the visit local opens no line: the sysop quits on the console, and
// the drop file still goes back.
TEST_F(DropFileVisit, ALocalDropFileIsStillWrittenBack) {
    const struct {
        const char* what;
        HostSide (*host)();
    } kCases[] = {
        {"DOOR.SYS port LOCAL, back as COM0:",
         [] { return text_kind("DOOR.SYS", {{1, "local"}, {4, "1"}}, {{1, "COM0:"}, {19, "58"}}); }},
        {"DORINFO1.DEF port COM0", [] { return text_kind("DORINFO1.DEF", {{4, "COM0"}}, {{1, kBoardName}, {12, " 43"}}); }},
        {"HALVIC.SYS speeds 0",
         [] { return text_kind("HALVIC.SYS", {{11, "1"}, {13, "0"}, {14, "0"}}, {{7, "48"}, {17, kBoardName}}); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const HostSide host = c.host();
        const Visit v("visit_local", host);
        e2e::DoorProcess door(v.options(host, e2e::CallerLink::kNone));
        ASSERT_TRUE(door.wait_console_text(kListPrompt, 20, 23)) << door.console().text();
        ASSERT_TRUE(clock_moved_to_quit_time(door, v));
        door.send_console("Q");
        ASSERT_EQ(door.wait_exit(20), 0) << door.console().text();
        v.expect_files(host.back);
    }
}

// LOCAL on the command line reads no drop file and writes none: the remote caller's DOOR.SYS
// and every other file of the board stay as they were.
TEST_F(DropFileVisit, LocalOnTheCommandLineWritesNothing) {
    const HostSide host = text_kind("DOOR.SYS", {{1, "COM1:"}, {4, "1"}}, {});
    const Visit v("visit_cmdline_local", host);
    e2e::DoorProcess door(v.options(host, e2e::CallerLink::kNone, {"LOCAL"}));
    ASSERT_TRUE(door.wait_console_text(kListPrompt, 20, 23)) << door.console().text();
    v.clock->set(kQuitTime);
    door.send_console("Q");
    ASSERT_EQ(door.wait_exit(20), 0) << door.console().text();
    v.expect_files({});
}

}  // namespace

// A PCBoard drop file the door refuses ends the program at once, before any screen: without a
// connect speed silently, without the PCBOARD.SYS beside USERS.SYS with a word for the sysop.
// Neither the error report nor the exit runs, so nothing is logged and nothing written back.
TEST_F(DropFileVisit, ARefusedPcboardDropFileEndsAtOnceAndLeavesEveryFile) {
    const struct {
        const char* what;
        HostSide (*host)();
        const char* shown;  // on the sysop's console; "" for nothing
    } kCases[] = {
        {"PCBOARD.SYS without a connect speed",
         [] {
             return HostSide{.drop = "PCBOARD.SYS",
                             .written = {{"NODE1/PCBOARD.SYS", pcboard_sys("")},
                                         {"NODE1/PCBOARD.DAT", pcboard_dat("H:\\PCB\\USERS")},
                                         {"PCB/USERS", users_file()}},
                             .back = {}};
         },
         ""},
        {"USERS.SYS without PCBOARD.SYS beside",
         [] {
             return HostSide{.drop = "USERS.SYS",
                             .written = {{"NODE1/USERS.SYS", users_sys()},
                                         {"NODE1/PCBOARD.DAT", pcboard_dat("H:\\PCB\\USERS")},
                                         {"PCB/USERS", users_file()}},
                             .back = {}};
         },
         "Error reading PCBOARD.SYS"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const HostSide host = c.host();
        const Visit v("visit_refused", host);
        e2e::DoorProcess door(v.options(host, e2e::CallerLink::kSocketPair));
        if (*c.shown != '\0') {
            EXPECT_TRUE(door.wait_console_text(c.shown, 20)) << door.console().text();
        }
        EXPECT_EQ(door.wait_exit(20), 2) << door.console().text();
        EXPECT_EQ(door.caller_bytes(), "");
        v.expect_files({});
    }
}
