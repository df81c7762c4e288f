// The kit's output and prompts in the real program (build/kitdoor): the exact bytes a caller
// receives with and without ANSI, the last row, the clear screen, one-key and line prompts
// with word wrap and backspace, the time-out answer, the pause and the terminal probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"

namespace e2e {
namespace {

const std::string kReset = "\x1b[0m";
const std::string kWhite = "\x1b[1;37;40m";
const std::string kGrey = "\x1b[0;37;40m";

// HALVIC.SYS for JOHN CALLER on node 3 at 2400 baud; `ansi` is the drop file's own flag.
std::string halvic_sys(const std::string& ansi) {
    std::vector<std::string> lines = halvic_lines();
    lines[5] = ansi;  // line 6
    return joined(lines);
}

// DORINFO1.DEF for JOHN SMITH on COM1 at 2400 baud, colour on; it says nothing of ANSI, so
// the terminal probe decides.
std::string dorinfo_def() {
    return joined({"TEST BOARD", "SAM", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "SMITH", "SPRINGFIELD",
                   "1", "30", "45", "carried"});
}

struct Visit {
    std::string dir;
    std::unique_ptr<DoorProcess> door;
};

// A visit from DORINFO1.DEF, or from HALVIC.SYS with its ANSI flag when `halvic_ansi` is set.
Visit start(const std::string& tag, bool answers_ansi = true, const std::string& halvic_ansi = "",
            CallerLink link = CallerLink::kSocketPair) {
    Visit v;
    v.dir = make_temp_dir(tag);
    const std::string drop = halvic_ansi.empty() ? "DORINFO1.DEF" : "HALVIC.SYS";
    write_file(v.dir + "/door.cfg", v.dir + "/" + drop + "\r\nTest Board\r\nSam\r\nSysop\r\n");
    write_file(v.dir + "/" + drop, halvic_ansi.empty() ? dorinfo_def() : halvic_sys(halvic_ansi));
    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    o.args = {v.dir + "/door.cfg"};
    o.cwd = v.dir;
    o.link = link;
    o.caller_answers_ansi = answers_ansi;
    v.door = std::make_unique<DoorProcess>(o);
    EXPECT_TRUE(v.door->wait_caller_text("Kit command?", 20)) << v.door->caller().text();
    return v;
}

bool wait_bytes(DoorProcess& door, const std::string& wanted, double timeout_s = 10) {
    return door.wait_caller([&](const VtScreen&) { return door.caller_bytes().find(wanted) != std::string::npos; },
                            timeout_s);
}

// The tail of what the caller received, escapes made visible, for failure messages.
std::string tail(const DoorProcess& door, std::size_t n = 400) {
    const std::string& b = door.caller_bytes();
    std::string out;
    for (char c : b.substr(b.size() > n ? b.size() - n : 0)) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 27) out += "<ESC>";
        else if (u < 32 || u >= 127) out += "<" + std::to_string(u) + ">";
        else out += c;
    }
    return out;
}

// The command prompt is on the cursor's row again: the last command is done.
bool back_at_command_prompt(DoorProcess& door) {
    return door.wait_caller([](const VtScreen& s) { return s.row(s.cursor_row()).rfind("Kit command?", 0) == 0; });
}

void quit(DoorProcess& door) {
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(20), 0);
}

TEST(KitScreen, BracketedWordReachesAnAnsiCallerByteForByte) {
    Visit v = start("kit-bytes");
    DoorProcess& door = *v.door;
    door.send_caller("K");
    const std::string expected = "\x1b[5;1f" + kWhite + kReset + kGrey + "[" + kReset + kWhite + "C" + kReset +
                                 kGrey + "]" + kReset + kWhite + "onference" + kReset;
    EXPECT_TRUE(wait_bytes(door, expected)) << tail(door);
    EXPECT_TRUE(door.wait_caller_text("[C]onference", 5, 5));
    EXPECT_EQ(door.caller().colour_at(5, 1).fg, 7);
    EXPECT_EQ(door.caller().colour_at(5, 2).fg, 15);
    EXPECT_TRUE(door.wait_console_text("[C]onference", 5, 5)) << door.console().text();
    quit(door);
}

TEST(KitScreen, CallerWithoutAnsiGetsPlainTextOnly) {
    Visit v = start("kit-plain", false);
    DoorProcess& door = *v.door;
    ASSERT_TRUE(door.wait_caller_text("ANSI=0")) << door.caller().text();
    // the character-set question that came unanswered was erased: its three glyphs are gone
    EXPECT_EQ(door.caller().text().find("\u2229\u2557\u2510"), std::string::npos) << door.caller().text();
    door.send_caller("K");
    EXPECT_TRUE(wait_bytes(door, "\r\n[C]onference\r\n")) << door.caller().text();
    quit(door);
    // The only escape characters on the wire are the probe's two attempts, each the ANSI
    // question and the character-set question in one write.
    const std::string& bytes = door.caller_bytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\x1b'), 4);
    EXPECT_NE(bytes.find("\x1b[6n"), std::string::npos);
}

TEST(KitScreen, LineBreakOnTheLastRowAndTheBlueClearScreen) {
    Visit v = start("kit-rows");
    DoorProcess& door = *v.door;
    door.send_caller("N");
    ASSERT_TRUE(wait_bytes(door, "Bottom row text" + kReset + "\r\n\r\n\x1b[23;1f" + kWhite + "After the break"))
        << tail(door);
    ASSERT_TRUE(back_at_command_prompt(door));
    // The sysop's text window (rows 1 to 23) scrolls once for each break on its last row.
    EXPECT_TRUE(door.wait_console_text("After the break", 5, 22)) << door.console().text();
    EXPECT_EQ(door.console().row(21), "Bottom row text");

    door.send_caller("X");
    ASSERT_TRUE(wait_bytes(door, "\x1b[1;37;44m\x1b[2J")) << door.caller().text();
    EXPECT_TRUE(door.wait_caller_text("Cleared in 1", 5, 1)) << door.caller().text();
    EXPECT_EQ(door.caller().colour_at(12, 40).bg, 1);
    quit(door);
}

TEST(KitScreen, OneKeyAndLinePrompts) {
    Visit v = start("kit-prompts");
    DoorProcess& door = *v.door;
    struct Case {
        std::string command, keys, shown;
    } const cases[] = {
        {"O", "y", "You typed [y]"},
        {"O", "\r", "You typed []"},
        {"L", "abc\bd\x7f" "e\r", "You typed [abe]"},
        {"L", std::string(45, 'z') + "\r", "You typed [" + std::string(40, 'z') + "]"},
    };
    for (const auto& c : cases) {
        door.send_caller(c.command);
        ASSERT_TRUE(door.wait_caller_text(c.command == "O" ? "Yes or no?" : "Line:")) << door.caller().text();
        door.send_caller(c.keys);
        EXPECT_TRUE(door.wait_caller_text(c.shown)) << c.command << ": " << door.caller().text();
        ASSERT_TRUE(back_at_command_prompt(door)) << door.caller().text();
    }
    quit(door);
}

TEST(KitScreen, WordWrapAndBackspaceOverTheWrappedLine) {
    Visit v = start("kit-wrap");
    DoorProcess& door = *v.door;
    door.send_caller("W");
    ASSERT_TRUE(door.wait_caller_text("Text:"));
    // "Text: " ends at column 6; the blank lands on column 77 and "wr" reaches column 80.
    const std::string first(70, 'a');
    door.send_caller(first + " wrapped");
    ASSERT_TRUE(door.wait_caller([](const VtScreen& s) {
        for (int r = 1; r <= 23; ++r)
            if (s.row(r) == "wrapped") return true;
        return false;
    })) << door.caller().text();
    // Seven rub-outs empty the new row and go back after the blank; the eighth takes the blank.
    door.send_caller(std::string(8, '\b') + "!\r");
    EXPECT_TRUE(wait_bytes(door, "You typed [" + first + "!]")) << door.caller().text();
    quit(door);
}

TEST(KitScreen, TimedPromptAnswersMinusOne) {
    Visit v = start("kit-timed");
    DoorProcess& door = *v.door;
    door.send_caller("T");
    ASSERT_TRUE(door.wait_caller_text("Quick:"));
    EXPECT_TRUE(door.wait_caller_text("You typed [-1]", 15)) << door.caller().text();
    quit(door);
}

TEST(KitScreen, PauseCentresItsPromptOnRowTwentyThree) {
    Visit v = start("kit-pause");
    DoorProcess& door = *v.door;
    door.send_caller("P");
    ASSERT_TRUE(door.wait_caller_text("Press <ENTER> to Continue", 10, 23)) << door.caller().text();
    EXPECT_EQ(door.caller().row(23), std::string(26, ' ') + "Press <ENTER> to Continue");
    EXPECT_TRUE(door.caller().colour_at(23, 34).blink);  // ENTER blinks
    door.send_caller("x");
    door.send_caller("\r");
    ASSERT_TRUE(door.wait_caller_text("Pause over")) << door.caller().text();
    EXPECT_EQ(door.caller().row(23).find("Press"), std::string::npos);
    quit(door);
}

TEST(KitScreen, ProbeAgainstAnAnsweringAndASilentTerminal) {
    {
        Visit v = start("kit-probe-yes", true);
        EXPECT_TRUE(v.door->wait_caller_text("ANSI=-1")) << v.door->caller().text();
        quit(*v.door);
    }
    {
        Visit v = start("kit-probe-no", false, "Y");
        EXPECT_TRUE(v.door->wait_caller_text("ANSI=-1")) << "the drop file's value stays";
        const std::string& bytes = v.door->caller_bytes();
        // two attempts, each both questions in one write, each erased when unanswered
        const std::string attempt = "\x1b[6n\r\xEF\xBB\xBF\x1b[6n\r       \r";
        EXPECT_EQ(bytes.find(attempt + attempt), 0u) << bytes;
        quit(*v.door);
    }
}

TEST(KitScreen, TelnetClientNegotiatesAndGetsByte255Once) {
    Visit v = start("kit-telnet", true, "", CallerLink::kTcp);
    DoorProcess& door = *v.door;
    EXPECT_TRUE(door.wait_caller_text("ANSI=-1")) << door.caller().text();
    // IAC WILL NAWS, IAC DO ECHO and a window-size subnegotiation before the answer.
    door.send_caller("L");
    ASSERT_TRUE(door.wait_caller_text("Line:"));
    const char keys[] = "\xff\xfb\x1f\xff\xfd\x01h\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0i\r";
    door.send_caller(std::string(keys, sizeof keys - 1));
    EXPECT_TRUE(door.wait_caller_text("You typed [hi]")) << door.caller().text();

    door.send_caller("G");
    ASSERT_TRUE(wait_bytes(door, "\xdb\xff\xff end")) << door.caller().text();
    EXPECT_EQ(door.caller_bytes().find("\xff\xff\xff"), std::string::npos);
    ASSERT_TRUE(door.wait_caller_text("Glyphs \u2591\u2592\u2593\u2588")) << door.caller().text();
    int r = 1;
    while (r < 23 && door.caller().row(r).rfind("Glyphs", 0) != 0) ++r;
    EXPECT_EQ(door.caller().cell(r, 11), "\u2588");
    EXPECT_EQ(door.caller().cell(r, 14), "e") << "character 255 takes one cell";
    quit(door);
}

}  // namespace
}  // namespace e2e
