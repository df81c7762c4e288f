// The door started the ways today's hosts start native doors: on a pseudo-terminal as stdio
// with DOOR.SYS, on an inherited TCP socket named by DOOR32.SYS, on a socketpair behind a
// telnet relay, on a serial line through a device path. Each is a whole visit (list, read,
// quit) and a hang-up that ends the door with the write-back done; the sysop's LOCAL visit
// with the sysop's level on its status line. Then the caller's character set (a UTF-8 and a
// CP437 terminal reading the same message), and start-ups that are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "board/board_door.h"
#include "board/drop_writer.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;

namespace {

const std::string kListPrompt = "Next Conf:";
const std::string kReaderPrompt = "[A]gain, [N]umber, [-] Prev, [+/ENTER] Next, [Q]uit:";
// Message 2's first line: CP437 219 178 177 176 220 201 205 187 186 200 188.
const std::string kGlyphsCp437 = "\xDB\xB2\xB1\xB0\xDC\xC9\xCD\xBB\xBA\xC8\xBC";
const std::string kGlyphs = "█▓▒░▄╔═╗║╚╝";
std::string rule_row() {
    std::string r;
    for (int i = 0; i < 80; ++i) r += "─";
    return r;
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A board with three messages and a drop file of `kind` for a caller on `node`.
struct Host {
    Host(const std::string& tag, const std::string& kind, vb::DropCaller caller) {
        dir = e2e::make_temp_dir(tag);
        vb::Board b = vb::caller_board();
        vb::Conference c{.name = "Main Board"};
        c.messages = vb::numbered_messages(3);
        c.messages[1].subject = "Blocks";
        c.messages[1].text = vb::text_of_lines({kGlyphsCp437, "and a second line"});
        b.conferences = {c};
        b.node = caller.node;
        b.drop_name = *vb::drop_file_name(kind, caller.node);
        if (kind != "HALVIC.SYS") b.drop.reset();
        paths = vb::write_board(dir + "/board", b);
        vb::write_drop_file(paths.drop_file, kind, caller);
    }
    e2e::DoorOptions options(e2e::CallerLink link) const {
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {paths.config};
        o.cwd = paths.node_dir;
        o.env = paths.env;
        o.link = link;
        return o;
    }
    std::string dir;
    vb::BoardPaths paths;
};

// List, read message 2, back to the list, quit; the caller's screen shows the glyphs and the
// list's rule rows.
void visit(e2e::DoorProcess& door, const std::string& name) {
    ASSERT_TRUE(door.wait_caller_text(kListPrompt, 20, 23)) << name << "\n" << door.caller().text();
    EXPECT_TRUE(door.wait_caller([](const e2e::VtScreen& s) {
        for (int r = 1; r <= 23; ++r)
            if (s.row(r) == rule_row()) return true;
        return false;
    })) << name << ": no rule row\n" << door.caller().text();
    door.send_caller("R");
    ASSERT_TRUE(door.wait_caller_text("[N]ew, Number [1-3]:")) << name << "\n" << door.caller().text();
    door.send_caller("2\r");
    ASSERT_TRUE(door.wait_caller_text(kReaderPrompt)) << name << "\n" << door.caller().text();
    EXPECT_TRUE(door.wait_caller_text(kGlyphs, 5)) << name << "\n" << door.caller().text();
    door.send_caller("Q");
    ASSERT_TRUE(door.wait_caller_text(kListPrompt, 10, 23)) << name << "\n" << door.caller().text();
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(15), 0) << name;
}

// The caller hangs up at the list prompt: the door ends at once, the drop file written back
// (a new file in its place) unless its kind is read only.
void hang_up(e2e::DoorProcess& door, const std::string& drop, bool written_back, const std::string& name) {
    ASSERT_TRUE(door.wait_caller_text(kListPrompt, 20, 23)) << name << "\n" << door.caller().text();
    const ino_t before = inode_of(drop);
    const auto at = std::chrono::steady_clock::now();
    door.hang_up();
    EXPECT_EQ(door.wait_exit(10), 0) << name;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
    std::printf("%s: the node was free %.3f s after the hang-up\n", name.c_str(), seconds);
    if (written_back) {
        EXPECT_NE(inode_of(drop), before) << name << ": drop file not written back";
    } else {
        EXPECT_EQ(inode_of(drop), before) << name << ": a read-only drop file was replaced";
    }
}

struct LaunchCase {
    const char* name;
    const char* kind;
    e2e::CallerLink link;
    bool door32;          // DOOR32.SYS names the caller's descriptor; PORTICO_COM1 says otherwise
    bool relay;           // telnet through a relay in front of a socketpair
    bool written_back;
};

const LaunchCase kLaunches[] = {
    {"stdio pty, DOOR.SYS", "DOOR.SYS", e2e::CallerLink::kStdioPty, false, false, true},
    {"TCP socket, DOOR32.SYS", "DOOR32.SYS", e2e::CallerLink::kTcp, true, false, false},
    {"socketpair relay, DORINFO1.DEF", "DORINFO", e2e::CallerLink::kSocketPair, false, true, true},
    {"serial pty device, HALVIC.SYS", "HALVIC.SYS", e2e::CallerLink::kTtyDevice, false, false, true},
};

e2e::DoorOptions launch_options(const Host& host, const LaunchCase& c) {
    e2e::DoorOptions o = host.options(c.link);
    if (c.door32) {
        o.set_line_variable = false;
        o.env["PORTICO_COM1"] = "stdio";  // the drop file's handle wins
    }
    if (c.relay) {
        o.env["PORTICO_TELNET"] = "1";
        o.caller_telnet = true;
    }
    return o;
}

vb::DropCaller launch_caller() {
    vb::DropCaller caller;
    caller.door32_handle = std::to_string(e2e::kCallerDescriptor);
    return caller;
}

TEST(HostLaunch, AWholeVisitEachWayAHostStartsTheDoor) {
    for (const LaunchCase& c : kLaunches) {
        Host host("launch", c.kind, launch_caller());
        e2e::DoorProcess door(launch_options(host, c));
        if (c.relay) {
            // the relay passes the client's negotiation on before the caller types
            ASSERT_TRUE(door.wait_caller_text(kListPrompt, 20, 23)) << c.name << "\n" << door.caller().text();
            door.send_caller("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x18");  // DO ECHO, DO SGA, WILL TTYPE
        }
        visit(door, c.name);
        if (c.door32) {
            EXPECT_NE(door.caller_bytes().find("\xff\xfb\x01"), std::string::npos) << "telnet WILL ECHO";
        }
    }
}

TEST(HostLaunch, AHangUpEndsTheVisitWithTheWriteBackDone) {
    for (const LaunchCase& c : kLaunches) {
        Host host("hangup", c.kind, launch_caller());
        e2e::DoorProcess door(launch_options(host, c));
        hang_up(door, host.paths.drop_file, c.written_back, c.name);
    }
}

TEST(HostLaunch, AHostWritingDorinfo1ForEveryNodeNamesTheNodeInPortico_Node) {
    Host host("dorinfo-node", "DORINFO", launch_caller());
    e2e::DoorOptions o = host.options(e2e::CallerLink::kSocketPair);
    o.env["PORTICO_NODE"] = "12";
    e2e::DoorProcess door(o);
    ASSERT_TRUE(door.wait_caller_text(kListPrompt, 20, 23)) << door.caller().text();
    ASSERT_TRUE(door.wait_console_text("12(", 10, 24)) << door.console().text();
    EXPECT_TRUE(fs::exists(host.paths.node_dir + "/M0001.MB12")) << "the node's own work files";
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(15), 0);
}

TEST(HostLaunch, ADropFileNamedInCapitalsMayLieOnDiskInLowerCase) {
    for (const char* kind : {"DOOR.SYS", "DOOR32.SYS"}) {
        Host host("lower-case", kind, launch_caller());
        const std::string lower = host.paths.node_dir + "/" + (std::string(kind) == "DOOR.SYS" ? "door.sys" : "door32.sys");
        fs::rename(host.paths.drop_file, lower);
        const ino_t before = inode_of(lower);
        e2e::DoorOptions o = host.options(std::string(kind) == "DOOR.SYS" ? e2e::CallerLink::kSocketPair
                                                                           : e2e::CallerLink::kTcp);
        e2e::DoorProcess door(o);
        visit(door, kind);
        // written back (DOOR.SYS) into the file as it lies, and no file of the configured name
        EXPECT_EQ(inode_of(lower) != before, std::string(kind) == "DOOR.SYS") << kind;
        EXPECT_FALSE(fs::exists(host.paths.drop_file)) << kind;
    }
}

// A LOCAL visit is the sysop's own: from its first screen on, the status lines show the
// sysop's level, also while an empty conference waits for its key (no screen is cleared there
// to draw them again). The status lines reach the console before the text after them, so row
// 25 is read at the moment the text shows.
TEST(HostLaunch, ALocalVisitShowsTheSysopsLevelOnItsStatusLine) {
    struct Case {
        const char* name;
        bool empty;
        const char* shown;
        const char* key;
    } const kCases[] = {
        {"empty conference", true, "This conference is empty!", "x"},
        {"list page", false, "Next Conf:", "Q"},
    };
    for (const Case& c : kCases) {
        vb::Board b = vb::caller_board();
        b.sysop_level = 110;
        vb::Conference conference{.name = "Main Board"};
        if (!c.empty) conference.messages = vb::numbered_messages(3);
        b.conferences = {conference};
        const vb::BoardPaths paths = vb::write_board(e2e::make_temp_dir("local-level") + "/board", b);
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {paths.config, "LOCAL"};
        o.cwd = paths.node_dir;
        o.env = paths.env;
        o.link = e2e::CallerLink::kNone;
        e2e::DoorProcess door(o);
        ASSERT_TRUE(door.wait_console_text(c.shown, 20)) << c.name << "\n" << door.console().text();
        EXPECT_NE(door.console().row(25).find("Sec(0)=110 "), std::string::npos)
            << c.name << "\n" << door.console().row(25);
        if (c.empty) {
            ASSERT_TRUE(door.wait_console_text("Press any key to continue", 10)) << door.console().text();
        }
        door.send_console(c.key);
        EXPECT_EQ(door.wait_exit(15), 0) << c.name;
    }
}

// ---- the caller's character set

TEST(CallerCharset, Utf8AndCp437CallersSeeTheSameMessage) {
    struct Case {
        const char* name;
        bool utf8_terminal;
        const char* setting;  // PORTICO_CHARSET; nullptr: unset (auto)
        const char* shown;    // on the sysop's status line
    } const kCases[] = {
        {"UTF-8 terminal, auto", true, nullptr, "UTF-8"},
        {"CP437 terminal, auto", false, nullptr, "CP437"},
        {"UTF-8 terminal, utf8 set", true, "utf8", "UTF-8"},
        {"CP437 terminal, cp437 set", false, "cp437", "CP437"},
    };
    for (const Case& c : kCases) {
        Host host("charset", "DOOR32.SYS", launch_caller());
        e2e::DoorOptions o = host.options(e2e::CallerLink::kTcp);
        o.set_line_variable = false;
        o.caller_utf8 = c.utf8_terminal;
        if (c.setting != nullptr) o.env["PORTICO_CHARSET"] = c.setting;
        e2e::DoorProcess door(o);
        ASSERT_TRUE(door.wait_console_text(c.shown, 20, 24)) << c.name << "\n" << door.console().row(24);
        visit(door, c.name);
        // only a UTF-8 caller gets UTF-8 on the wire
        const bool utf8_sent = door.caller_bytes().find(kGlyphs) != std::string::npos;
        EXPECT_EQ(utf8_sent, c.utf8_terminal) << c.name;
    }
}

TEST(CallerCharset, ACallerWhoDoesNotAnswerTheProbeStaysOnCp437UnlessUtf8IsSet) {
    for (const char* setting : {"auto", "utf8"}) {
        Host host("charset-silent", "DOOR32.SYS", launch_caller());
        e2e::DoorOptions o = host.options(e2e::CallerLink::kTcp);
        o.set_line_variable = false;
        o.caller_answers_ansi = false;
        o.caller_utf8 = std::string(setting) == "utf8";
        o.env["PORTICO_CHARSET"] = setting;
        e2e::DoorProcess door(o);
        ASSERT_TRUE(door.wait_caller_text(kListPrompt, 30, 23)) << setting << "\n" << door.caller().text();
        EXPECT_TRUE(door.wait_console_text(std::string(setting) == "utf8" ? "UTF-8" : "CP437", 10, 24)) << setting;
        // the character-set question went with the ANSI question; unanswered, it was erased
        EXPECT_EQ(door.caller().text().find(std::string(setting) == "utf8" ? "\xEF\xBB\xBF" : "\u2229\u2557\u2510"),
                  std::string::npos)
            << door.caller().text();
        door.send_caller("Q");
        EXPECT_EQ(door.wait_exit(15), 0) << setting;
    }
}

// ---- start-ups that are refused: exit status 2, nothing sent, nothing written. Until the
// drop file has named the line, the console cannot tell whether the caller is on standard
// input and output, so the sysop reads the message on standard error (and in VARNELLE.LOG).

TEST(HostLaunch, ABadHandleOrCharsetIsRefusedNamingIt) {
    struct Case {
        const char* name;
        const char* handle;
        const char* charset;
        const char* message;
    } const kCases[] = {
        {"no handle", "", nullptr, "DOOR32.SYS line 2 holds no handle for the caller's line."},
        {"not a number", "COM1", nullptr, "DOOR32.SYS handle \"COM1\" is not a descriptor number."},
        {"not open", "77", nullptr, "DOOR32.SYS handle 77 is not an open descriptor."},
        {"charset", "3", "latin1", "PORTICO_CHARSET=latin1 is not auto, cp437 or utf8."},
    };
    for (const Case& c : kCases) {
        vb::DropCaller caller;
        caller.door32_handle = c.handle;
        Host host("refused", "DOOR32.SYS", caller);
        e2e::DoorOptions o = host.options(e2e::CallerLink::kTcp);
        o.set_line_variable = false;
        o.stderr_path = host.dir + "/stderr";
        if (c.charset != nullptr) o.env["PORTICO_CHARSET"] = c.charset;
        const ino_t drop = inode_of(host.paths.drop_file);
        e2e::DoorProcess door(o);
        EXPECT_EQ(door.wait_exit(15), 2) << c.name;
        EXPECT_EQ(door.caller_bytes(), "") << c.name << ": sent to the caller";
        EXPECT_NE(e2e::read_file(o.stderr_path).find(c.message), std::string::npos) << c.name;
        EXPECT_EQ(inode_of(host.paths.drop_file), drop) << c.name;
        for (const char* work : {"M0001.MB1", "THREADS.MB1", "MSGTXT.MB1"})
            EXPECT_FALSE(fs::exists(host.paths.node_dir + "/" + work)) << c.name << ": " << work;
    }
}

}  // namespace
