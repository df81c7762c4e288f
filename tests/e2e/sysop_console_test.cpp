// The sysop's console on the real door (build/kitdoor): hot keys on the status lines and in
// the drop file, the local display switch, chat and the shell, with the caller on a socket
// and the console on a pty. Times of day come from libfaketime, held still and moved by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"

namespace e2e {
namespace {

// Keys as xterm sends them from the sysop's keyboard.
constexpr std::string_view kUp = "\x1b[A", kDown = "\x1b[B", kRight = "\x1b[C", kLeft = "\x1b[D",
                           kHome = "\x1b[H", kF3 = "\x1bOR", kF4 = "\x1bOS", kF5 = "\x1b[15~",
                           kF7 = "\x1b[18~", kF8 = "\x1b[19~", kF9 = "\x1b[20~", kF10 = "\x1b[21~",
                           kEsc = "\x1b";

// Columns `first` to `first + count - 1` of a row ("" past its end).
std::string columns(const VtScreen& screen, int row, int first, int count) {
    const std::string text = screen.row(row);
    if (text.size() < static_cast<std::size_t>(first)) return {};
    return text.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
}

TEST(SysopConsole, HotKeysShowOnTheStatusLinesAndGoBackInTheDropFile) {
    DoorClock clock("2026-12-22 10:58:00");
    KitVisit v = start_kit_visit("keys", clock.env());
    DoorProcess& door = *v.door;
    EXPECT_EQ(columns(door.console(), 25, 71, 3), " 60");

    door.send_console(std::string(kUp) + std::string(kUp) + std::string(kDown));
    EXPECT_TRUE(door.wait_console([](const VtScreen& s) { return columns(s, 25, 71, 3) == " 65"; }))
        << door.console().row(25);
    door.send_console(std::string(kRight) + std::string(kRight) + std::string(kRight) + std::string(kLeft));
    EXPECT_TRUE(door.wait_console_text("Sec(0)=22", 10, 25)) << door.console().row(25);

    // The flag keys bring up the help lines with the new value in each bracket.
    door.send_console(std::string(kF3) + std::string(kF4) + std::string(kF7));
    EXPECT_TRUE(door.wait_console([](const VtScreen& s) {
        return columns(s, 25, 12, 1) == "Y" && columns(s, 25, 24, 1) == "Y" && columns(s, 25, 47, 1) == "Y";
    })) << door.console().row(25);
    EXPECT_NE(door.console().row(25).find("F10=Chat"), std::string::npos);
    door.send_console(kHome);
    EXPECT_TRUE(door.wait_console_text("HOME=Help", 10, 25)) << door.console().row(25);

    EXPECT_EQ(door.caller_bytes().find("Sec("), std::string::npos) << "the caller never sees the status lines";
    door.send_caller("Q");
    ASSERT_EQ(door.wait_exit(20), 0);
    const std::vector<std::string> drop = v.drop_lines();
    ASSERT_EQ(drop.size(), 18u);
    EXPECT_EQ(drop[3], "22") << "security level";
    EXPECT_EQ(drop[6], "65") << "minutes left";
}

TEST(SysopConsole, CallerSendingTheSameSequencesOnlyTypes) {
    KitVisit v = start_kit_visit("caller-keys", {{"COMSPEC", ""}});
    DoorProcess& door = *v.door;
    door.send_caller("L");
    ASSERT_TRUE(door.wait_caller_text("Line:"));
    door.send_caller(std::string(kUp) + std::string(kF8) + std::string(kF10) + std::string(kF9) + "\r");
    // the caller's keys are taken whole and dropped: none is typed text, none a sysop key
    EXPECT_TRUE(door.wait_caller_text("You typed []")) << door.caller().text();
    EXPECT_EQ(columns(door.console(), 25, 71, 3), " 60");
    EXPECT_EQ(door.caller_bytes().find("Sysop CHAT"), std::string::npos);
    EXPECT_TRUE(door.running());

    // No COMSPEC: the shell key does nothing.
    door.send_console(kF5);
    door.send_caller("O");
    ASSERT_TRUE(door.wait_caller_text("Yes or no?"));
    door.send_caller("n");
    EXPECT_TRUE(door.wait_caller_text("You typed [n]"));
    EXPECT_EQ(door.caller_bytes().find("exited to DOS"), std::string::npos);
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(20), 0);
}

TEST(SysopConsole, F9SwitchesTheLocalDisplayOffAndOn) {
    KitVisit v = start_kit_visit("display", {});
    DoorProcess& door = *v.door;
    auto blank = [](const VtScreen& s) {
        for (int row = 1; row <= 25; ++row)
            if (!s.row(row).empty()) return false;
        return true;
    };

    door.send_console(kF9);
    ASSERT_TRUE(door.wait_console(blank)) << door.console().text();
    door.send_caller("K");
    ASSERT_TRUE(door.wait_caller_text("[C]onference", 10, 5)) << door.caller().text();
    ASSERT_TRUE(door.wait_caller_text("it command?", 10, 6));
    door.pump(0.3);
    EXPECT_TRUE(blank(door.console())) << "nothing is drawn locally:\n" << door.console().text();

    // A chat is shown locally all the same, and the screen is blank again after it.
    door.send_console(kF10);
    ASSERT_TRUE(door.wait_console_text("Sysop CHAT active at", 10, 1)) << door.console().text();
    door.send_console(kEsc);
    ASSERT_TRUE(door.wait_caller_text("Sysop CHAT ended at")) << door.caller().text();
    ASSERT_TRUE(door.wait_console(blank)) << door.console().text();
    ASSERT_TRUE(door.wait_caller_text("Press <ENTER> to Continue"));
    door.send_caller("\r");
    // (The caller's own screen comes back; ChatWithTheDisplayOffGivesTheCallerTheirScreenBack
    // checks that.) The word is back on row 5 before K is typed, so only the bytes after this
    // point tell that K has been answered; until then F9 could still come first.
    ASSERT_TRUE(door.wait_caller([](const VtScreen& s) {
        return s.text().find("Press <ENTER>") == std::string::npos && s.row(5).rfind("[C]onference", 0) == 0;
    })) << door.caller().text();
    const std::size_t before_k = door.caller_bytes().size();
    door.send_caller("K");
    ASSERT_TRUE(door.wait_caller([&](const VtScreen&) {
        const auto word = door.caller_bytes().find("onference", before_k);
        return word != std::string::npos && door.caller_bytes().find(" command? ", word) != std::string::npos;
    })) << door.caller().text();
    door.pump(0.3);
    EXPECT_TRUE(blank(door.console())) << door.console().text();

    door.send_console(kF9);
    ASSERT_TRUE(door.wait_console_text("HOME=Help", 10, 25)) << door.console().text();
    EXPECT_EQ(columns(door.console(), 24, 1, 11), "3 (2400) JO");
    EXPECT_EQ(text_rows(door.console()), std::string(23, '\n')) << "the text window stays empty";
    door.send_caller("K");
    EXPECT_TRUE(door.wait_console_text("[C]onference", 10, 5)) << door.console().text();
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(20), 0);
}

// A chat started while the local display is off: the caller gets back the screen they had,
// though the sysop's screen showed none of it, whether the output came before the switch or
// while the display was off.
TEST(SysopConsole, ChatWithTheDisplayOffGivesTheCallerTheirScreenBack) {
    auto blank = [](const VtScreen& s) {
        for (int row = 1; row <= 25; ++row)
            if (!s.row(row).empty()) return false;
        return true;
    };
    struct Case {
        const char* name;
        bool output_while_off;
    } const cases[] = {{"output before the switch", false}, {"output while the display is off", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KitVisit v = start_kit_visit("display-chat", {});
        DoorProcess& door = *v.door;
        if (!c.output_while_off) {
            door.send_caller("K");
            ASSERT_TRUE(door.wait_console_text("it command?", 10, 6)) << door.console().text();
        }
        door.send_console(kF9);
        ASSERT_TRUE(door.wait_console(blank)) << door.console().text();
        if (c.output_while_off) door.send_caller("K");
        ASSERT_TRUE(door.wait_caller_text("[C]onference", 10, 5)) << door.caller().text();
        ASSERT_TRUE(door.wait_caller_text("it command?", 10, 6)) << door.caller().text();
        const std::string before = text_rows(door.caller());
        ASSERT_NE(before.find("Kit door for JOHN CALLER"), std::string::npos) << before;

        door.send_console(kF10);
        ASSERT_TRUE(door.wait_caller_text("Sysop CHAT active at", 10, 1)) << door.caller().text();
        door.send_console(kEsc);
        ASSERT_TRUE(door.wait_caller_text("Sysop CHAT ended at")) << door.caller().text();
        ASSERT_TRUE(door.wait_caller_text("Press <ENTER> to Continue"));
        door.send_caller("\r");
        EXPECT_TRUE(door.wait_caller([&](const VtScreen& s) { return text_rows(s) == before; }))
            << "before the chat:\n" << before << "after it:\n" << door.caller().text();
        door.send_caller("L");
        ASSERT_TRUE(door.wait_caller_text("Line:", 10, 7)) << door.caller().text();
        EXPECT_TRUE(blank(door.console())) << "still nothing drawn locally:\n" << door.console().text();
        door.send_caller("x\rQ");
        EXPECT_EQ(door.wait_exit(20), 0);
    }
}

TEST(SysopConsole, F8EndsTheVisitWithGoodbyeAndTheDropFile) {
    KitVisit v = start_kit_visit("f8", {});
    DoorProcess& door = *v.door;
    door.send_console(std::string(kRight) + std::string(kF8));
    ASSERT_EQ(door.wait_exit(20), 0);
    EXPECT_NE(door.caller_bytes().find("Thank you for using"), std::string::npos);
    const std::vector<std::string> drop = v.drop_lines();
    ASSERT_EQ(drop.size(), 18u);
    EXPECT_EQ(drop[3], "21");
}

TEST(SysopConsole, ChatGivesTheCallerItsMinutesBack) {
    struct Case {
        const char* start;
        const char* middle;
        const char* end;
        const char* started;
        const char* ended;
    } const cases[] = {
        {"2026-12-22 10:58:00", "2026-12-22 11:01:00", "2026-12-22 11:03:00", "10:58", "11:03"},
        {"2026-12-22 23:58:00", "2026-12-23 00:01:00", "2026-12-23 00:03:00", "23:58", "00:03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        DoorClock clock(c.start);
        KitVisit v = start_kit_visit("chat", clock.env());
        DoorProcess& door = *v.door;
        const std::string before = text_rows(door.console());

        door.send_console(kF10);
        ASSERT_TRUE(door.wait_caller_text(std::string("Sysop CHAT active at ") + c.started, 10, 1))
            << door.caller().text();
        clock.set(c.middle);
        door.send_caller("hello sysop\r");
        EXPECT_TRUE(door.wait_console_text("hello sysop", 10, 3)) << door.console().text();
        // The caller's ENTER has started the next line before the sysop types: a key of the
        // sysop's that came first would join the caller's line.
        EXPECT_TRUE(door.wait_console([](const VtScreen& s) { return s.cursor_row() == 4; }))
            << door.console().text();
        clock.set(c.end);
        door.send_console("hi caller\r");
        EXPECT_TRUE(door.wait_caller_text("hi caller", 10, 4)) << door.caller().text();
        door.send_caller(kEsc);  // the caller's ESC is no key at all
        door.send_console(kEsc);
        ASSERT_TRUE(door.wait_caller_text(std::string("Sysop CHAT ended at ") + c.ended)) << door.caller().text();
        // Five minutes of the door's time went by; the chat gave them back.
        EXPECT_TRUE(door.wait_console([](const VtScreen& s) { return columns(s, 25, 71, 3) == " 60"; }))
            << door.console().row(25);

        ASSERT_TRUE(door.wait_caller_text("Press <ENTER> to Continue"));
        door.send_caller("\r");
        EXPECT_TRUE(door.wait_caller([&](const VtScreen& s) { return text_rows(s) == before; }))
            << door.caller().text();
        door.send_caller("Q");
        ASSERT_EQ(door.wait_exit(20), 0);
        const std::vector<std::string> drop = v.drop_lines();
        ASSERT_EQ(drop.size(), 18u);
        EXPECT_EQ(drop[6], "60") << "minutes left";
    }
}

TEST(SysopConsole, ShellGivesBackTheScreenAndTheHalfTypedAnswer) {
    KitVisit v = start_kit_visit("shell", {{"COMSPEC", "/bin/sh"}, {"PS1", "sysop-shell> "}});
    DoorProcess& door = *v.door;
    door.send_caller("S");  // a full text window
    ASSERT_TRUE(door.wait_console_text("it command?", 10, 23)) << door.console().text();
    door.send_caller("L");
    ASSERT_TRUE(door.wait_caller_text("Line:"));
    door.send_caller("half");
    ASSERT_TRUE(door.wait_caller_text("Line: half"));
    ASSERT_TRUE(door.wait_console_text("Line: half", 10, 23)) << door.console().text();
    // The door's screen as the sysop sees it; the caller gets the same 23 rows back.
    const std::string before = text_rows(door.console());

    door.send_console(kF5);
    ASSERT_TRUE(door.wait_caller_text("Sysop has exited to DOS ...")) << door.caller().text();
    // Type only once the shell has the terminal: keys sent earlier may still reach the door.
    ASSERT_TRUE(door.wait_console_text("sysop-shell>")) << door.console().text();
    door.send_console("echo shell-$((6*7))\r");
    ASSERT_TRUE(door.wait_console_text("shell-42")) << door.console().text();
    door.send_console("exit\r");
    ASSERT_TRUE(door.wait_caller_text("I'm back. Thanks for waiting!")) << door.caller().text();
    ASSERT_TRUE(door.wait_caller_text("Press <ENTER> to Continue"));
    door.send_caller("\r");

    EXPECT_TRUE(door.wait_caller([&](const VtScreen& s) { return text_rows(s) == before; }))
        << door.caller().text();
    EXPECT_TRUE(door.wait_console([&](const VtScreen& s) { return text_rows(s) == before; }))
        << door.console().text();
    EXPECT_TRUE(door.wait_console_text("HOME=Help", 10, 25)) << door.console().text();
    door.send_caller(" done\r");
    EXPECT_TRUE(door.wait_console_text("You typed [half done]")) << door.console().text();
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(20), 0);
}

// A visit like start_kit_visit's on a console terminal of `rows` x `cols`, started once the
// caller's screen shows the command prompt.
KitVisit start_sized_visit(const std::string& tag, int rows, int cols) {
    KitVisit v;
    v.dir = make_temp_dir(tag);
    write_file(v.dir + "/door.cfg", joined({v.drop_path(), "Test Board", "Sam", "Sysop"}));
    write_file(v.drop_path(), joined(halvic_lines()));
    DoorOptions o;
    o.program = binary_dir() + "/kitdoor";
    o.args = {v.dir + "/door.cfg"};
    o.cwd = v.dir;
    o.console_rows = rows;
    o.console_cols = cols;
    v.door = std::make_unique<DoorProcess>(o);
    EXPECT_TRUE(v.door->wait_caller_text("it command?", 20)) << v.door->caller().text();
    return v;
}

// The text window's last row, as the prompt after the 200 scrolled lines leaves it.
const std::string kBottomPrompt = "Kit command?";

bool shows_picture(const VtScreen& s, int prompt_row, int status_row) {
    return s.row(prompt_row).find(kBottomPrompt) != std::string::npos &&
           s.row(status_row).find("(2400") != std::string::npos &&
           s.row(status_row + 1).find("HOME=Help") != std::string::npos && s.cursor_row() == prompt_row;
}

// Terminals other than 80 x 25: the cursor's row and both status lines stay in sight on 24
// rows or more; a smaller one shows one line asking for 80 x 24.
TEST(SysopConsole, TerminalsOfOtherSizesKeepTheCursorRowAndTheStatusLines) {
    struct Case {
        int rows, cols;
        int prompt_row;  // 0: the terminal is too small for the picture
        std::string first_row;
    } const cases[] = {
        {24, 80, 22, "Scroll line 181 of 200"},  // the window's top row gives way
        {30, 100, 23, "Scroll line 180 of 200"},
        {25, 80, 23, "Scroll line 180 of 200"},
        {20, 70, 0, "Please make this terminal at least 80 x 24 (it is 70 x 20)"},
        {24, 79, 0, "Please make this terminal at least 80 x 24 (it is 79 x 24)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows));
        KitVisit v = start_sized_visit("console-size", c.rows, c.cols);
        DoorProcess& door = *v.door;
        door.send_caller("S");
        // the scroll is over once the prompt follows its last line
        ASSERT_TRUE(door.wait_caller([&](const VtScreen&) {
            const std::string& b = door.caller_bytes();
            const auto done = b.find("Scroll done");
            // a caller with colour gets "Kit" and " command?" each in its own colour code
            return done != std::string::npos && b.find(" command? ", done) != std::string::npos;
        })) << door.caller().text();
        if (c.prompt_row > 0) {
            EXPECT_TRUE(door.wait_console([&](const VtScreen& s) {
                return shows_picture(s, c.prompt_row, c.prompt_row + 1);
            })) << door.console().text();
        }
        EXPECT_EQ(door.console().row(1), c.first_row) << door.console().text();
        for (int r = c.prompt_row == 0 ? 2 : c.prompt_row + 3; r <= c.rows; ++r)
            EXPECT_EQ(door.console().row(r), "") << "row " << r;
        door.send_caller("Q");
        EXPECT_EQ(door.wait_exit(20), 0);
    }
}

// The sysop resizes the terminal during the visit: each size is drawn anew at once, and what
// the caller did while the terminal was too small shows when it is large enough again.
TEST(SysopConsole, ResizedTerminalIsDrawnAnew) {
    KitVisit v = start_sized_visit("console-resize", 25, 80);
    DoorProcess& door = *v.door;
    door.send_caller("S");
    ASSERT_TRUE(door.wait_console([](const VtScreen& s) { return shows_picture(s, 23, 24); }))
        << door.console().text();

    door.resize_console(24, 80);
    EXPECT_TRUE(door.wait_console([](const VtScreen& s) { return shows_picture(s, 22, 23); }))
        << door.console().text();

    door.resize_console(20, 60);
    EXPECT_TRUE(door.wait_console_text("Please make this terminal at least 80 x", 10, 1)) << door.console().text();
    door.send_caller("L");
    ASSERT_TRUE(door.wait_caller_text("Line:")) << door.caller().text();

    door.resize_console(25, 80);
    EXPECT_TRUE(door.wait_console([](const VtScreen& s) {
        return s.row(23).find("Line:") != std::string::npos && s.row(25).find("HOME=Help") != std::string::npos;
    })) << door.console().text();
    door.send_caller("x\rQ");
    EXPECT_EQ(door.wait_exit(20), 0);
}

}  // namespace
}  // namespace e2e
