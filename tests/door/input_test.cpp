// GETLINE, WAITENTER, PROBEANSI and KEYCODE against a fake caller's line: scripted keys,
// word wrap and backspace, the time-out answer, the pause prompt and the terminal probe.
#include "door/input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "door/display.h"
#include "door/fake_clocks.h"
#include "door/kit_fixture.h"
#include "platform/door_error.h"
#include "platform/pc_keys.h"

namespace varnelle {
namespace {

using kit_test::KitTest;

class InputTest : public KitTest {
protected:
    // A line prompt at row 5, column 1, answer in 15 on 0, echo on.
    void line_prompt(int max_length, int auto_return, std::string_view prompt = "") {
        GETLINE(max_length, 0, 15, 0, auto_return, prompt, 11, 0, 5, 1, 1);
    }
};

TEST_F(InputTest, KeyCodes) {
    struct Case {
        std::string key;
        int code;
    } const cases[] = {
        {"A", 65}, {std::string("\0H", 2), 0x4800}, {std::string("\0D", 2), 0x4400}, {"", 0},
        {"\x1b", 27}, {"AB", 0x4241},
    };
    for (const auto& c : cases) {
        KEYCODE(c.key);
        EXPECT_EQ(session.key_code, c.code) << c.key;
    }
}

TEST_F(InputTest, AnswersFromScriptedKeys) {
    struct Case {
        const char* name;
        std::string keys;
        int max_length, auto_return;
        std::string answer;
    } const cases[] = {
        {"one key ends at once", "yn", 1, 1, "y"},
        {"ENTER alone is the empty answer", "\r", 1, 1, ""},
        {"a line ends with ENTER", "hello there\r", 20, 0, "hello there"},
        {"backspace and DEL both rub out", "abx\bc\x7f\x7f" "d\r", 10, 0, "ad"},
        {"control codes and codes 128 and above are never taken", "a\x01\xe9\x80" "b\r", 10, 0, "ab"},
        {"backspace on an empty answer does nothing", "\b\bok\r", 10, 0, "ok"},
        {"cursor keys are dropped whole, not typed", "\x1b[A\x1b[D" "12\r", 10, 0, "12"},
        {"function keys and a late cursor report too", "5\x1b[15~\x1bOP\x1b[24;80R" "6\r", 10, 0, "56"},
    };
    for (const auto& c : cases) {
        serial_purge_input();
        type(c.keys);
        line_prompt(c.max_length, c.auto_return);
        EXPECT_EQ(session.input_text, c.answer) << c.name;
    }
}

TEST_F(InputTest, FullAnswerBeepsAndDropsTheKey) {
    type("abcdef\r");
    line_prompt(5, 0);
    EXPECT_EQ(session.input_text, "abcde");
    const std::string sent = take_sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\a'), 1);
    EXPECT_EQ(sent.substr(sent.size() - 2), "\r\n");  // the closing line break
}

TEST_F(InputTest, ClosingLineBreakCanBeSkippedOnce) {
    session.skip_newline_once = 1;
    type("x");
    line_prompt(1, 1);
    EXPECT_EQ(session.skip_newline_once, 0);
    EXPECT_EQ(session.cursor_row, 5);
    type("y");
    line_prompt(1, 1);
    EXPECT_EQ(session.cursor_row, 6);
}

TEST_F(InputTest, EchoShowsTheAnswerAfterThePrompt) {
    type("abc\r");
    line_prompt(10, 0, "`Name:` ");
    EXPECT_EQ(row(5), "Name: abc");
    EXPECT_EQ(console().model().cell(5, 1).attr, 0x0A);
    EXPECT_EQ(console().model().cell(5, 7).attr, 0x0F);

    type("secret\r");
    GETLINE(10, 0, 15, 0, 0, "Pass: ", 11, 0, 7, 1, 0);
    EXPECT_EQ(session.input_text, "secret");
    EXPECT_EQ(row(7), "Pass:");
}

TEST_F(InputTest, WordWrapMovesTheUnfinishedWordAndKeepsTheWholeAnswer) {
    // 70 characters, then a word that crosses column 80 ("Text: " takes columns 1 to 6).
    const std::string first(70, 'a');
    const std::string typed = first + " wrapped words here";
    type(typed + "\r");
    GETLINE(0, 0, 15, 0, 0, "Text: ", 11, 0, 5, 1, 1);
    EXPECT_EQ(session.input_text, typed);
    EXPECT_EQ(row(5), "Text: " + first);  // the blank after it ends the row
    EXPECT_EQ(console().model().cell(5, 78).ch, ' ');
    EXPECT_EQ(row(6), "wrapped words here");
    EXPECT_EQ(session.cursor_row, 7);
}

TEST_F(InputTest, WordWrapGoesOnPastTwentyLines) {
    std::string typed;
    for (int i = 0; i < 400; ++i) typed += "word ";
    type(typed + "end\r");
    GETLINE(0, 0, 15, 0, 0, "", 11, 0, 1, 1, 1);
    EXPECT_EQ(session.input_text, typed + "end");
}

TEST_F(InputTest, BackspaceOverAWrappedLine) {
    // "> " takes columns 1 and 2, the b's 3 to 75, the blank 76; "xyz" reaches column 80 and
    // wraps. Four rub-outs empty the continuation row and take the cursor back after the
    // closing blank; the fifth removes that blank, the sixth a b.
    const std::string first(73, 'b');
    type(first + " xyzw" + "\b\b\b\b\b\b" + "!\r");
    GETLINE(0, 0, 15, 0, 0, "> ", 11, 0, 5, 1, 1);
    EXPECT_EQ(session.input_text, first.substr(0, 72) + "!");
    EXPECT_EQ(row(5), "> " + first.substr(0, 72) + "!");
    EXPECT_EQ(row(6), "");
}

TEST_F(InputTest, BackspaceReturnsToTheEndOfThePreviousRow) {
    struct Case {
        const char* name;
        std::string keys;
        std::string answer;
    } const cases[] = {
        {"a rub-out that empties the continuation row", std::string(73, 'c') + " xyz\b\b\b",
         std::string(73, 'c') + " "},
        {"a rub-out typed on an empty continuation row", std::string(76, 'd') + " \b",
         std::string(76, 'd') + " "},
    };
    for (const auto& c : cases) {
        serial_purge_input();
        type(c.keys + "\r");
        session.skip_newline_once = 1;
        GETLINE(0, 0, 15, 0, 0, "> ", 11, 0, 5, 1, 1);
        EXPECT_EQ(session.input_text, c.answer) << c.name;
        EXPECT_EQ(session.cursor_row, 5) << c.name;
        EXPECT_EQ(session.cursor_col, 3 + static_cast<int>(c.answer.size())) << c.name;
    }
}

TEST_F(InputTest, FossilModeDropsTheStar) {
    caller.use_fossil = 1;
    type("a*b\r");
    line_prompt(10, 0);
    EXPECT_EQ(session.input_text, "ab");
}

// A prompt's time limit runs on the monotonic clock: a wall clock stepped back and forth at
// every look neither ends the prompt early nor holds it open past its limit.
TEST_F(InputTest, TimeLimitRunsOnTheMonotonicClockWhileTheWallClockSteps) {
    struct Case {
        const char* name;
        std::vector<double> steps;  // one at every read of the monotonic clock
        std::string keys;
        std::string answer;
    } const cases[] = {
        {"5 seconds back, answered", {-5}, "ok\r", "ok"},
        {"90 seconds back, answered", {-90}, "ok\r", "ok"},
        {"ten minutes forward, answered", {600}, "ok\r", "ok"},
        {"oscillating, answered", {600, -600, -90, 90, -5, 5}, "ok\r", "ok"},
        {"back and back again, nothing typed", {-5}, "", "-1"},
        {"oscillating, nothing typed", {600, -600, -90, 90}, "", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serial_purge_input();
        session.last_getline_timed_out = false;
        kit_test::FakeClocks clocks(10 * 3600 + 58 * 60);
        // A little under a second at each look (a pass looks a few times), so that a pass
        // waits a few milliseconds; the idle time stays short of the line watch's windows.
        clocks.on_every_read(0.999, c.steps);
        type(c.keys);
        GETLINE(10, 30, 15, 0, 0, "Quick: ", 11, 0, 5, 1, 1);
        EXPECT_EQ(session.input_text, c.answer);
        if (c.answer == "-1") {
            EXPECT_GT(SECONDSNOW(), 10 * 3600 + 58 * 60 + 30) << "not before its limit";
            EXPECT_LT(SECONDSNOW(), 10 * 3600 + 58 * 60 + 45) << "soon after it";
        }
    }
}

TEST_F(InputTest, TimeLimitGivesMinusOneAndTheNextPromptKeepsTheActivityTime) {
    GETLINE(10, 1, 15, 0, 0, "Quick: ", 11, 0, 5, 1, 1);
    EXPECT_EQ(session.input_text, "-1");
    EXPECT_EQ(session.cursor_row, 5);  // no closing line break
    EXPECT_TRUE(session.last_getline_timed_out);

    // A prompt asked again after a time-out does not count as the caller's activity.
    session.last_activity = SECONDSNOW() - 40;
    const std::int32_t before = session.last_activity;
    GETLINE(10, 1, 15, 0, 0, "Quick: ", 11, 0, 5, 1, 1);
    EXPECT_EQ(session.input_text, "-1");
    EXPECT_EQ(session.last_activity, before);

    // The caller's ENTER is no activity of its own, but a prompt answered by it (ENTER
    // included) counts: the prompt after an answered one renews the activity time.
    type("\r");
    GETLINE(10, 1, 15, 0, 0, "Quick: ", 11, 0, 5, 1, 1);
    EXPECT_EQ(session.input_text, "");
    EXPECT_EQ(session.last_activity, before);
    EXPECT_FALSE(session.last_getline_timed_out);
    GETLINE(10, 1, 15, 0, 0, "Quick: ", 11, 0, 5, 1, 1);
    EXPECT_EQ(session.input_text, "-1");
    EXPECT_GT(session.last_activity, before);
}

TEST_F(InputTest, CallerHangingUpAtAPromptEndsTheVisit) {
    line_.carrier = false;
    try {
        line_prompt(10, 0);
        FAIL() << "GETLINE returned after carrier loss";
    } catch (const DoorEnd& end) {
        EXPECT_EQ(end.status, 0);
    }
    EXPECT_NE(row(10).find("Carrier lost ..."), std::string::npos);
}

// The console's terminal hangs up while a prompt waits: a visit that has no line ends as a
// hang-up ends it; a caller on a line goes on with a headless console.
TEST_F(InputTest, ConsoleThatHangsUpEndsOnlyAVisitWithoutALine) {
    struct Case {
        const char* name;
        int local_mode;
        bool ends;
    } const cases[] = {
        {"local visit", 1, true},
        {"caller on a line", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const int picture = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        console().start_on(slave, picture, false);
        ASSERT_FALSE(console().headless());
        caller.local_mode = c.local_mode;
        serial_purge_input();
        type("still here\r");
        ::close(master);
        bool ended = false;
        try {
            // the time limit only bounds the test should the visit wrongly wait on
            GETLINE(20, 10, 15, 0, 0, "", 11, 0, 5, 1, 1);
        } catch (const DoorEnd& end) {
            ended = true;
            EXPECT_EQ(end.status, 0);
            EXPECT_NE(row(10).find("Carrier lost ..."), std::string::npos);
        }
        EXPECT_EQ(ended, c.ends);
        if (!c.ends) {
            EXPECT_EQ(session.input_text, "still here");
        }
        EXPECT_TRUE(console().terminal_lost());
        console().stop();
        ::close(picture);
        ::close(slave);
    }
}

// A screen about to be drawn again looks at the answer its one-key prompt would get from the
// keys already typed, and takes it without showing anything.
TEST_F(InputTest, TypedAheadAnswerOfAOneKeyPrompt) {
    struct Case {
        const char* name;
        std::string typed;
        int answer;
        std::string next;  // what a GETLINE gets afterwards
    } const cases[] = {
        {"a printable key", "xy\r", 'x', "y"},
        {"keys such a prompt ignores are passed over", "\x01\x80\b\x7f" "z!\r", 'z', "!"},
        {"ENTER", "\r" "q\r", 13, "q"},
        {"nothing typed", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serial_purge_input();
        type(c.typed);
        EXPECT_EQ(typed_ahead_answer(), c.answer);
        EXPECT_EQ(typed_ahead_answer(), c.answer) << "looking again takes nothing";
        const std::string sent = take_sent();
        if (c.answer != 0) {
            const std::int32_t before = SECONDSNOW() - 10;
            session.last_activity = before;
            take_typed_ahead_answer();
            EXPECT_EQ(session.input_text, c.answer == 13 ? "" : std::string(1, static_cast<char>(c.answer)));
            EXPECT_NE(session.last_activity, before) << "the answer is activity";
            EXPECT_EQ(typed_ahead_answer(), c.next[0]);
        }
        EXPECT_EQ(take_sent(), "") << "nothing shown";
        // the key read ahead is the next one a prompt takes
        type("\r");
        line_prompt(1, 1);
        EXPECT_EQ(session.input_text, c.next);
    }

    // A visit without a line reads nothing ahead.
    serial_purge_input();
    type("k");
    caller.local_mode = 1;
    EXPECT_EQ(typed_ahead_answer(), 0);
}

// A line prompt's answer is read ahead only when it is typed whole, up to its ENTER, and as
// the prompt would take it.
TEST_F(InputTest, TypedAheadAnswerOfALinePrompt) {
    struct Case {
        const char* name;
        std::string typed;
        std::optional<std::string> answer;  // for a prompt of three characters
        std::string next;                   // what a GETLINE gets afterwards
    } const cases[] = {
        {"a number", "12\r" "+\r", "12", "+"},
        {"ENTER alone", "\r" "q\r", "", "q"},
        {"backspaces and ignored keys", "1\b\x7f" "2\x01" "3\r", "23", ""},
        {"no ENTER yet", "+", std::nullopt, "+"},
        {"one key too many: the prompt's bell", "1234\r", std::nullopt, "123"},
        {"nothing typed", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serial_purge_input();
        type(c.typed);
        EXPECT_EQ(typed_ahead_line(3), c.answer);
        EXPECT_EQ(typed_ahead_line(3), c.answer) << "looking again takes nothing";
        if (c.answer) {
            take_typed_ahead_line();
            EXPECT_EQ(session.input_text, *c.answer);
        }
        EXPECT_EQ(take_sent(), "") << "nothing shown";
        // the keys read ahead and not taken are the next ones a prompt takes
        if (!c.answer && !c.typed.empty() && c.typed.back() != '\r') type("\r");
        if (c.typed.empty() || c.answer) type("\r");
        line_prompt(3, 0);
        EXPECT_EQ(session.input_text, c.next);
        take_sent();
        serial_purge_input();
        door_state.read_ahead_keys.clear();
    }
}

TEST_F(InputTest, LocalKeysAreTakenAndTheCallersKeyWaitsItsTurn) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const int picture = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    console().start_on(slave, picture, false);
    ASSERT_FALSE(console().headless());
    ASSERT_EQ(::write(master, "L", 1), 1);
    // Let the terminal deliver the local key before the caller's keys are read.
    pollfd p{.fd = slave, .events = POLLIN, .revents = 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    type("r\r");
    line_prompt(10, 0);
    EXPECT_EQ(session.input_text, "Lr");
    EXPECT_EQ(session.key_code, 'L');

    // A sysop key reaches the dispatch: Home shows the help lines.
    ASSERT_EQ(::write(master, "\x1b[H", 3), 3);
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    type("\r");
    line_prompt(10, 0);
    EXPECT_EQ(session.key_code, pc_key::kHome);
    EXPECT_EQ(session.help_shown, 1);
    console().stop();
    ::close(picture);
    ::close(master);
    ::close(slave);
}

TEST_F(InputTest, PauseWithAnsiCentresItsPromptAndLeavesRowTwentyThreeEmpty) {
    session.cursor_row = 10;
    session.cursor_col = 4;
    DISPLAY("keep me", 7, 0, 0, 0, 22, 1, 0, 0, 0, 0);
    session.cursor_row = 10;
    session.cursor_col = 4;
    type("x\r");
    WAITENTER();
    const std::string sent = take_sent();
    EXPECT_NE(sent.find("\x1b[23;26f"), std::string::npos);
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(row(22), "keep me");
    EXPECT_EQ(session.cursor_row, 10);
    EXPECT_EQ(session.cursor_col, 4);
    EXPECT_EQ(session.skip_newline_once, 0);
}

TEST_F(InputTest, PauseWithoutAnsiPadsItsPrompt) {
    caller.ansi = 0;
    session.cursor_row = 23;
    type("\r");
    WAITENTER();
    const std::string sent = take_sent();
    EXPECT_NE(sent.find("\r\n" + std::string(27, ' ') + " Press <ENTER> to Continue "),
              std::string::npos);
    EXPECT_EQ(sent.find('\x1b'), std::string::npos);
}

TEST_F(InputTest, ProbeFindsAnAnsweringTerminal) {
    caller.ansi = 0;
    line_.cursor_report = "\x1b[12;40R";
    PROBEANSI();
    EXPECT_EQ(caller.ansi, -1);
    // one attempt was enough; the charset question after it found a CP437 terminal, whose
    // three glyphs are erased before the cursor goes back
    EXPECT_EQ(take_sent(), "\x1b[6n\r\xEF\xBB\xBF\x1b[6n\r   \x1b[12;40H");
    EXPECT_EQ(serial_chars_waiting(), 0);  // the report is not left for the next prompt

    caller.ansi = 0;
    caller.local_mode = 1;
    PROBEANSI();
    EXPECT_EQ(caller.ansi, -1);
    EXPECT_EQ(take_sent(), "");
}

}  // namespace
}  // namespace varnelle

namespace varnelle {
namespace {

TEST_F(InputTest, ProbeAsksAnAnsiTerminalWhetherItTakesUtf8) {
    struct Case {
        const char* name;
        std::string second_report;
        CallerCharset charset;
        std::string after_question;  // what follows the second "ESC [6n"
    } const kCases[] = {
        {"the cursor stayed: UTF-8", "\x1b[12;1R", CallerCharset::utf8, "\x1b[12;40H"},
        {"three glyphs moved it: CP437, erased", "\x1b[12;4R", CallerCharset::cp437, "\r   \x1b[12;40H"},
        {"no answer: CP437", "", CallerCharset::cp437, "\r   \x1b[12;40H"},
        {"a malformed answer: CP437", "\x1b[12;xR", CallerCharset::cp437, "\r   \x1b[12;40H"},
    };
    for (const Case& c : kCases) {
        serial_set_charset(CallerCharset::cp437);
        line_.reports_sent = 0;
        line_.cursor_report = "\x1b[12;40R";
        line_.later_reports = {c.second_report};
        caller.ansi = 0;
        PROBEANSI();
        EXPECT_EQ(caller.ansi, -1) << c.name;
        EXPECT_EQ(serial_charset(), c.charset) << c.name;
        EXPECT_EQ(take_sent(), "\x1b[6n\r\xEF\xBB\xBF\x1b[6n" + c.after_question) << c.name;
        EXPECT_EQ(serial_chars_waiting(), 0) << c.name;
    }
}

// A terminal that answers neither question: two attempts as ever; with the character set
// asked for, what a plain terminal printed of each attempt is erased.
TEST_F(InputTest, ProbeOfASilentTerminal) {
    struct Case {
        const char* name;
        CharsetSetting setting;
        std::string attempt;  // the bytes of one attempt
    } const kCases[] = {
        {"the character set asked for", CharsetSetting::automatic,
         "\x1b[6n\r\xEF\xBB\xBF\x1b[6n\r       \r"},
        {"the character set set", CharsetSetting::cp437, "\x1b[6n"},
    };
    for (const Case& c : kCases) {
        door_state.charset_setting = c.setting;
        line_.cursor_report.clear();
        caller.ansi = 0;
        PROBEANSI();
        EXPECT_EQ(caller.ansi, 0) << c.name;
        EXPECT_EQ(take_sent(), c.attempt + c.attempt) << c.name;
    }
    door_state.charset_setting = CharsetSetting::automatic;
}

TEST_F(InputTest, Utf8CallerSeesCp437AsUtf8AndTypesBackInCp437) {
    serial_set_charset(CallerCharset::utf8);
    DISPLAY("\xDB\xB2\xB1\xB0\xC9\xCD\xBB", 7, 0, 0, 0, 3, 1, 0, 0, 0, 0);
    const std::string sent = take_sent();
    EXPECT_NE(sent.find("█▓▒░╔═╗"), std::string::npos) << sent;
    std::string cells;
    for (int col = 1; col <= 7; ++col) cells += static_cast<char>(console().model().cell(3, col).ch);
    EXPECT_EQ(cells, "\xDB\xB2\xB1\xB0\xC9\xCD\xBB") << "the screen model stays CP437";

    // a character cut over two reads, one CP437 lacks, and a stray continuation byte
    type("ab\xE2\x95");
    std::string received;
    while (serial_chars_waiting() != 0) received += static_cast<char>(serial_receive());
    type("\x94\xE2\x82\xAC\x80" "c\r");
    while (serial_chars_waiting() != 0) received += static_cast<char>(serial_receive());
    EXPECT_EQ(received, "ab\xC9" "c\r");
}

}  // namespace
}  // namespace varnelle
