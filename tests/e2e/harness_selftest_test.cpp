// The end-to-end harness checked against small shell programs: the caller's screen with its
// colours and CP437 glyphs, the console pty, the links, hang-up, signals and exit status.
#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>

#include "harness/door_process.h"

namespace e2e {
namespace {

// Runs the script with sh -c. On the links that hand down a descriptor, scripts reach the caller
// with >&3 and <&3, while plain output goes to the console.
DoorOptions shell(const std::string& script, CallerLink link = CallerLink::kSocketPair, bool console_pty = true) {
    DoorOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", script};
    options.cwd = "/";
    options.link = link;
    options.console_pty = console_pty;
    return options;
}

TEST(VtScreenSelfTest, Cp437BytesShowAsThePcFont) {
    // In the fourth case BS steps back onto the b, c overwrites it, and TAB moves to column 9,
    // leaving six blanks before z. In the fifth, A lands on the x after CR and the cursor
    // sequence.
    struct {
        std::string bytes;
        std::string row;
    } const kCases[] = {
        {"\xC9\xCD\xBB \xB0\xB1\xB2\xDB", "\u2554\u2550\u2557 \u2591\u2592\u2593\u2588"},
        {"\x01\x02\x03 \x10\x11 \x7F", "\u263A\u263B\u2665 \u25BA\u25C4 \u2302"},
        {"\x81\x9B\xE1\xF8", "\u00FC\u00A2\u00DF\u00B0"},
        {"ab\bc\tz", "ac      z"},  // BS and TAB stay controls
        {"x\r\x1b[1;1HA", "A"},      // CR and ESC too
    };
    for (const auto& c : kCases) {
        VtScreen screen(25, 80, true);
        screen.feed(c.bytes);
        EXPECT_EQ(screen.row(1), c.row) << c.bytes;
    }
}

TEST(VtScreenSelfTest, ColoursReadBackAsPcColourNumbers) {
    // The numbers differ from the SGR digits because ANSI and PC order differ: 34;41 is ANSI blue
    // on red, PC 1 on 4. Code 95 is bright without bold and gives 13.
    struct {
        std::string sgr;
        int fg, bg;
        bool blink;
    } const kCases[] = {
        {"", 7, 0, false},         {"\x1b[1;33m", 14, 0, false}, {"\x1b[0;34;41m", 1, 4, false},
        {"\x1b[1;37;44m", 15, 1, false}, {"\x1b[5;31m", 4, 0, true},  {"\x1b[0;36;43m", 3, 6, false},
        {"\x1b[1m", 15, 0, false}, {"\x1b[0;95m", 13, 0, false},
    };
    for (const auto& c : kCases) {
        VtScreen screen;
        screen.feed(c.sgr + "X");
        const auto colour = screen.colour_at(1, 1);
        EXPECT_EQ(colour.fg, c.fg) << c.sgr.substr(1);
        EXPECT_EQ(colour.bg, c.bg) << c.sgr.substr(1);
        EXPECT_EQ(colour.blink, c.blink) << c.sgr.substr(1);
    }
}

TEST(VtScreenSelfTest, AnswersCursorQueriesOnlyWhenAsked) {
    VtScreen screen;
    screen.feed("\x1b[5;10H\x1b[6n");
    // The first query was fed with answers off, so its reply is lost; only the second one may show
    // up below.
    EXPECT_EQ(screen.take_output(), "");
    screen.set_answer_queries(true);
    screen.feed("\x1b[6n");
    EXPECT_EQ(screen.take_output(), "\x1b[5;10R");
    EXPECT_EQ(screen.cursor_row(), 5);
    EXPECT_EQ(screen.cursor_col(), 10);
}

TEST(DoorProcessSelfTest, CallerTextArrivesWithColoursOverTheSocket) {
    DoorProcess door(shell("printf '\\033[1;33;44mHello\\033[0m \\311\\315\\273 %s' \"$PORTICO_COM1\" >&3"));
    // The script prints fd:3 last, so once it shows, the coloured text and the glyphs before it
    // have arrived too.
    ASSERT_TRUE(door.wait_caller_text("fd:3"));
    EXPECT_EQ(door.caller().row(1), "Hello \u2554\u2550\u2557 fd:3");
    const auto c = door.caller().colour_at(1, 1);
    EXPECT_EQ(c.fg, 14);
    EXPECT_EQ(c.bg, 1);
    // Column 7 is the first glyph after ESC[0m, so the colour must be back to the default.
    EXPECT_EQ(door.caller().colour_at(1, 7).fg, 7);
    EXPECT_EQ(door.wait_exit(), 0);
    // The raw bytes stay CP437; only the screen's copy is converted.
    EXPECT_NE(door.caller_bytes().find("\311\315\273"), std::string::npos);
}

TEST(DoorProcessSelfTest, ConsoleIsAUtf8TerminalAndTakesKeys) {
    DoorProcess door(shell("[ -t 1 ] && echo \"tty $LC_ALL\"; read -r key; echo \"key $key\" >&3; exit 3"));
    // Waiting for this line shows the shell is running on the terminal before any key is typed.
    ASSERT_TRUE(door.wait_console_text("tty C.UTF-8", 10, 1));
    // The pty is still in line mode, which turns CR into the LF that ends the shell's read.
    door.send_console("F5\r");
    EXPECT_TRUE(door.wait_caller_text("key F5"));
    EXPECT_EQ(door.wait_exit(), 3);
}

TEST(DoorProcessSelfTest, CallerInputAndHangUpSeenAsEndOfFile) {
    // The console is a pipe here. Hanging up makes read fail at end of file, which ends the loop,
    // and exit status 5 shows that the script ran on to its last command.
    DoorProcess door(shell("while read -r l <&3; do echo \"caller: $l\"; done; echo 'line closed'; exit 5",
                           CallerLink::kSocketPair, false));
    door.send_caller("one\n");
    ASSERT_TRUE(door.wait_console_text("caller: one"));
    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 5);
    EXPECT_NE(door.console_bytes().find("line closed"), std::string::npos);
}

TEST(DoorProcessSelfTest, TcpLinkHidesTelnetFromTheScreen) {
    // IAC WILL ECHO sits in the middle of the text, so the words join up on the screen only if the
    // telnet filter removes all three bytes. caller_bytes must still hold them.
    DoorProcess door(shell("printf 'over\\377\\373\\001 tcp\\r\\000\\n' >&3; read -r l <&3; echo \"got $l\" >&3",
                           CallerLink::kTcp));
    ASSERT_TRUE(door.wait_caller_text("over tcp", 10, 1));
    EXPECT_NE(door.caller_bytes().find("\377\373\001"), std::string::npos);
    door.send_caller("hello\n");
    EXPECT_TRUE(door.wait_caller_text("got hello", 10, 2));
    EXPECT_EQ(door.wait_exit(), 0);
}

TEST(DoorProcessSelfTest, CursorQueryIsAnsweredToTheProgram) {
    // The reply ESC [5;10R is exactly seven bytes, so dd stops without waiting for a line end. tr
    // drops the ESC, leaving six characters on the console pipe.
    DoorProcess door(shell("printf '\\033[5;10H\\033[6n' >&3; dd bs=1 count=7 <&3 2>/dev/null | tr -d '\\033'",
                           CallerLink::kSocketPair, false));
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_EQ(door.console_bytes(), "[5;10R");
}

TEST(DoorProcessSelfTest, StdioPtyIsTheCallersLineAndConsoleIsHeadless) {
    // The caller is on stdio, so the port variable must be unset, and standard error is what
    // reaches the console. Its bare LF in the last check shows a pipe, as a pty in line mode would
    // add a CR.
    DoorProcess door(shell("[ -t 0 ] && [ -t 1 ] && echo 'caller tty'; echo \"com=${PORTICO_COM1-unset}\"; echo oops >&2",
                           CallerLink::kStdioPty));
    EXPECT_TRUE(door.wait_caller_text("com=unset"));
    EXPECT_EQ(door.caller().row(1), "caller tty");
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_EQ(door.console_bytes(), "oops\n");
}

TEST(DoorProcessSelfTest, SignalsAndUnstartablePrograms) {
    // exec puts sleep in the shell's place under the same pid, so SIGTERM hits it directly and the
    // status is 128 + 15 = 143.
    DoorProcess door(shell("echo ready >&3; exec sleep 60"));
    ASSERT_TRUE(door.wait_caller_text("ready"));
    EXPECT_TRUE(door.running());
    // A time-out only returns nullopt; the program goes on running and can still be signalled.
    EXPECT_EQ(door.wait_exit(0.2), std::nullopt);
    door.signal(SIGTERM);
    EXPECT_EQ(door.wait_exit(), 128 + SIGTERM);
    EXPECT_FALSE(door.running());

    DoorOptions missing;
    missing.program = "/nonexistent/door";
    // A program that cannot be started is reported by the constructor, not later as an exit
    // status.
    EXPECT_THROW(DoorProcess{missing}, std::runtime_error);
}

}  // namespace
}  // namespace e2e
