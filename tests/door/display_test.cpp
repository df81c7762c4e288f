// DISPLAY and the screen operations: the bytes the caller receives, the plain copy, the
// tracked cursor and the sysop's copy in the screen model.
#include "door/display.h"

#include <gtest/gtest.h>

#include <string>

#include "door/kit_fixture.h"
#include "door/sysop.h"

namespace varnelle {
namespace {

using kit_test::KitTest;

const std::string kEsc = "\x1b";
const std::string kReset = "\x1b[0m";
std::string pre(std::string_view fg, std::string_view bg) {
    return kEsc + std::string(fg) + std::string(bg);
}

class DisplayTest : public KitTest {};

TEST_F(DisplayTest, ColourTableAndItsFallbacks) {
    struct Case {
        int fg, bg;
        const char* expected;
    } const cases[] = {
        {0, 0, "\x1b[0;30;40m"},  {1, 1, "\x1b[0;34;44m"},  {2, 2, "\x1b[0;32;42m"},
        {3, 3, "\x1b[0;36;46m"},  {4, 4, "\x1b[0;31;41m"},  {5, 5, "\x1b[0;35;45m"},
        {6, 6, "\x1b[0;33;43m"},  {7, 7, "\x1b[0;37;47m"},  {8, 0, "\x1b[1;30;40m"},
        {9, 0, "\x1b[1;34;40m"},  {10, 0, "\x1b[1;32;40m"}, {11, 0, "\x1b[1;36;40m"},
        {12, 0, "\x1b[1;31;40m"}, {13, 0, "\x1b[1;35;40m"}, {14, 0, "\x1b[1;33;40m"},
        {15, 0, "\x1b[1;37;40m"}, {16, 8, "\x1b[1;37;40m"}, {-1, -1, "\x1b[1;37;40m"},
    };
    for (const auto& c : cases) {
        const AnsiColour piece = ANSICOLOR(c.fg, c.bg);
        EXPECT_EQ(piece.foreground + piece.background, c.expected) << c.fg << " on " << c.bg;
        EXPECT_EQ(piece.foreground.size(), 7u);
    }
    caller.colour = 0;
    const AnsiColour off = ANSICOLOR(4, 2);
    EXPECT_EQ(off.foreground + off.background, "\x1b[1;37;40m");
}

TEST_F(DisplayTest, ColouredTextAndPlainCopy) {
    const std::string w = pre("[1;37;", "40m");   // 15 on 0
    const std::string g = pre("[0;37;", "40m");   // 7 on 0
    const std::string c11 = pre("[1;36;", "40m");
    const std::string c12 = pre("[1;31;", "40m");
    const std::string c7 = pre("[0;37;", "40m");
    struct Case {
        const char* name;
        std::string text;
        int fg, blink;
        std::string coloured, plain;
    } const cases[] = {
        {"bracketed word", "*}[}C*}]}onference", 15, 0,
         w + kReset + g + "[" + kReset + w + "C" + kReset + g + "]" + kReset + w + "onference",
         "[C]onference"},
        {"lone code character", "Price @ 5", 15, 0, w + "Price @ 5", "Price @ 5"},
        {"span then text", "@LIGHT CYAN@ = public message", 7, 0,
         c7 + kReset + c11 + "LIGHT CYAN" + kReset + c7 + " = public message",
         "LIGHT CYAN = public message"},
        {"inner span brings the call's colour back", "@a^b^c@", 7, 0,
         c7 + kReset + c11 + "a" + kReset + c12 + "b" + kReset + c7 + "c" + kReset + c7,
         "abc"},
        {"dim colour blinks through its 0", "x", 4, 1, "\x1b[5;31;40mx", "x"},
        {"bright colour blinks through a second prefix", "x", 12, 1,
         "\x1b[1;31;40m\x1b[5;31;40mx", "x"},
        {"blinking span", "<%}ENTER}>", 12, 0,
         c12 + "<" + kReset + "\x1b[1;37;40m\x1b[5;37;40mENTER" + kReset + c12 + ">",
         "<ENTER>"},
    };
    for (const auto& c : cases) {
        const DisplayParts parts = display_parts(c.text, c.fg, 0, c.blink, 1);
        EXPECT_EQ(parts.coloured, c.coloured) << c.name;
        EXPECT_EQ(parts.plain, c.plain) << c.name;
    }
    // Codes off: the text goes as it is.
    EXPECT_EQ(display_parts("*}[}C", 15, 0, 0, 0).plain, "*}[}C");
}

TEST_F(DisplayTest, CallerReceivesOneBurstWithAnsiAndThePlainCopyWithout) {
    session.cursor_row = 4;
    session.cursor_col = 7;
    DISPLAY("*}[}C*}]}onference", 15, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    const std::string w = pre("[1;37;", "40m");
    const std::string g = pre("[0;37;", "40m");
    EXPECT_EQ(take_sent(), "\x1b[4;7f" + w + kReset + g + "[" + kReset + w + "C" + kReset + g + "]" +
                               kReset + w + "onference" + kReset);
    EXPECT_EQ(session.cursor_col, 19);
    // The sysop's copy: the same word at the same place, brackets in light grey.
    EXPECT_EQ(row(4), "      [C]onference");
    EXPECT_EQ(console().model().cell(4, 7).attr, 0x07);
    EXPECT_EQ(console().model().cell(4, 8).attr, 0x0F);

    caller.ansi = 0;
    DISPLAY("*}[}C*}]}onference", 15, 0, 0, 1, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(take_sent(), "[C]onference\a");  // no escape characters; the bell for the caller only
    EXPECT_EQ(session.cursor_col, 31);

    caller.ansi = -1;
    caller.colour = 0;
    DISPLAY("^D^ = deleted", 12, 0, 0, 0, 2, 1, 0, 0, 0, 1);
    EXPECT_EQ(take_sent(), "\x1b[2;1fD = deleted" + kReset);
}

TEST_F(DisplayTest, PositionsAreHeldToTheWindowAndCentringOverrulesTheColumn) {
    struct Case {
        int row, col, centre;
        std::size_t length;
        int expected_row, expected_col;
    } const cases[] = {
        {30, 5, 0, 3, 23, 5},  {0, 0, 0, 3, 2, 10},  {5, 99, 0, 0, 5, 80},
        {5, 3, 1, 10, 5, 35},  {5, 3, 1, 79, 5, 1},  {5, 3, 1, 80, 5, 1},
        {5, 3, 1, 81, 5, 3},   {5, 3, 2, 10, 5, 3},
    };
    for (const auto& c : cases) {
        session.cursor_row = 2;
        session.cursor_col = 10;
        take_sent();
        DISPLAY(std::string(c.length, 'x'), 7, 0, 0, 0, c.row, c.col, 0, c.centre, 0, 0);
        const std::string expected_pos =
            "\x1b[" + std::to_string(c.expected_row) + ";" + std::to_string(c.expected_col) + "f";
        EXPECT_EQ(take_sent().substr(0, expected_pos.size()), expected_pos)
            << "row " << c.row << " col " << c.col << " centre " << c.centre << " length " << c.length;
        EXPECT_EQ(session.cursor_row, c.expected_row);
    }
}

TEST_F(DisplayTest, LetterCaseChangesTheCallersTextAndLocalModeSendsNothing) {
    std::string text = "Hello";
    text = DISPLAY(text, 7, 0, 0, 0, 1, 1, 0, 0, 1, 0);
    EXPECT_EQ(text, "HELLO");
    text = DISPLAY(text, 7, 0, 0, 0, 1, 1, 0, 0, -1, 0);
    EXPECT_EQ(text, "hello");

    take_sent();
    caller.local_mode = 1;
    DISPLAY("local only", 7, 0, 0, 1, 3, 1, 1, 0, 0, 0);
    EXPECT_EQ(take_sent(), "");
    EXPECT_EQ(row(3), "local only");

    caller.local_mode = 0;
    caller.screen_display = 0;
    DISPLAY("caller only", 7, 0, 0, 0, 6, 1, 0, 0, 0, 0);
    EXPECT_EQ(row(6), "");
    EXPECT_NE(take_sent().find("caller only"), std::string::npos);
}

TEST_F(DisplayTest, NewlinesOnTheLastRowSendAnExtraBreak) {
    session.cursor_row = 23;
    session.cursor_col = 40;
    NEWLINES(1);
    EXPECT_EQ(take_sent(), "\r\n\r\n");
    EXPECT_EQ(session.cursor_row, 23);
    EXPECT_EQ(session.cursor_col, 1);

    session.input_text = "\r";
    NEWLINES(1);
    EXPECT_EQ(take_sent(), "\r\n");

    session.cursor_row = 3;
    NEWLINES(2);
    EXPECT_EQ(take_sent(), "\r\n\r\n");
    EXPECT_EQ(session.cursor_row, 5);
    NEWLINES(0);
    NEWLINES(-3);
    EXPECT_EQ(take_sent(), "");
    EXPECT_EQ(session.cursor_row, 5);
}

TEST_F(DisplayTest, NewlinesScrollOnlyTheTextWindowOfTheSysopsScreen) {
    DISPLAY("top line", 7, 0, 0, 0, 1, 1, 0, 0, 0, 0);
    DISPLAY("bottom line", 7, 0, 0, 0, 23, 1, 0, 0, 0, 0);
    STATUSLINES();
    const std::string status = row(24);
    NEWLINES(1);
    EXPECT_EQ(row(22), "bottom line");
    EXPECT_EQ(row(23), "");
    EXPECT_EQ(row(24), status);
}

TEST_F(DisplayTest, ClearScreenFoldsTheBackground) {
    struct Case {
        int given, folded;
    } const cases[] = {{0, 0}, {5, 5}, {9, 1}, {15, 7}, {17, 1}, {25, 1}, {31, 7}, {32, 0}, {99, 0}};
    for (const auto& c : cases) {
        take_sent();
        EXPECT_EQ(CLRSCR(c.given), c.folded) << c.given;
        EXPECT_EQ(take_sent(), pre("[1;37;", ANSICOLOR(0, c.folded).background) + "\x1b[2J");
    }
    session.cursor_row = 9;
    caller.ansi = 0;
    DISPLAY("gone", 7, 0, 0, 0, 4, 1, 0, 0, 0, 0);
    CLRSCR(0);
    EXPECT_EQ(take_sent(), std::string("gone") + "\f");
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(session.cursor_row, 1);
    EXPECT_EQ(session.cursor_col, 1);
}

TEST_F(DisplayTest, LineClearingAndBlankFieldBytes) {
    const std::string black = pre("[0;30;", "40m") + kReset;
    session.cursor_row = 2;
    session.cursor_col = 2;
    CLREOL(5, 10, 2);
    EXPECT_EQ(take_sent(), "\x1b[5;10f" + black + pre("[1;37;", "42m") + "\x1b[0K" + "\x1b[5;10f" + black);
    EXPECT_EQ(session.cursor_row, 5);
    EXPECT_EQ(session.cursor_col, 10);

    CLRSOL(6, 3, 0);
    EXPECT_EQ(take_sent(), "\x1b[6;1f" + black + pre("[1;37;", "40m") + "   " + "\x1b[6;1f" + black);
    EXPECT_EQ(session.cursor_col, 1);

    for (auto [r, c] : {std::pair{0, 5}, {24, 5}, {5, 0}, {5, 81}}) {
        CLREOL(r, c, 0);
        CLRSOL(r, c, 0);
    }
    EXPECT_EQ(take_sent(), "");

    EXPECT_EQ(BLANKFIELD(22, 1, 81), 1);
    EXPECT_EQ(take_sent(), "\x1b[22;1f" + pre("[1;37;", "40m") + " " + kReset + "\x1b[22;1f" +
                               pre("[1;37;", "40m") + kReset);
    BLANKFIELD(10, 30, 5);
    EXPECT_EQ(session.cursor_row, 10);
    EXPECT_EQ(session.cursor_col, 26);
}

TEST_F(DisplayTest, ClearingTheLastRowLeavesTheSysopsScreenInPlace) {
    DISPLAY("row one", 7, 0, 0, 0, 1, 1, 0, 0, 0, 0);
    DISPLAY("row twenty-three", 7, 0, 0, 0, 23, 1, 0, 0, 0, 0);
    CLREOL(23, 5, 0);
    CLRSOL(23, 80, 0);
    EXPECT_EQ(row(1), "row one");
    EXPECT_EQ(row(23), "");
}

// ---- what of a message reaches the caller's terminal

TEST_F(DisplayTest, MessageTextKeepsDosAnsiControlsAndDropsTheRestWhole) {
    struct Case {
        const char* name;
        std::string text;
        std::string sent;
    } const kCases[] = {
        {"plain text and CP437 glyphs", "Hello \xC9\xCD\xBB", "Hello \xC9\xCD\xBB"},
        {"colours, moves, erasing, the saved cursor", "\x1b[1;33;44mA\x1b[2J\x1b[K\x1b[3C\x1b[s\x1b[u\x1b[0m",
         "\x1b[1;33;44mA\x1b[2J\x1b[K\x1b[3C\x1b[s\x1b[u\x1b[0m"},
        {"a position kept to row 24", "\x1b[10;5H\x1b[40;5H\x1b[99f\x1b[;7H", "\x1b[10;5H\x1b[24;5H\x1b[24f\x1b[;7H"},
        {"DOS modes", "\x1b[=7h\x1b[?7l", "\x1b[=7h\x1b[?7l"},
        {"window title (OSC ending in BEL)", "a\x1b]0;owned\x07" "b", "ab"},
        {"clipboard (OSC ending in ST)", "a\x1b]52;c;ZXZpbA==\x1b\\b", "ab"},
        {"device string, APC, PM, SOS", "a\x1bPq#0\x1b\\b\x1b_x\x1b\\c\x1b^y\x1b\\d\x1bXz\x1b\\e", "abcde"},
        {"a string control never ended", "a\x1b]0;title and the rest", "a"},
        {"a string control cut by another escape", "a\x1b]0;t\x1b[1mb", "a\x1b[1mb"},
        {"status and cursor reports", "a\x1b[5nb\x1b[6nc\x1b[?6nd", "abcd"},
        {"device attributes", "a\x1b[cb\x1b[0cc\x1b[>cd\x1b[=ce", "abcde"},
        {"window reports and moves", "a\x1b[18tb\x1b[8;50;100tc", "abc"},
        {"the scrolling region and other modes", "a\x1b[1;40rb\x1b[?1000hc\x1b[20hd", "abcd"},
        {"other escapes: reset, identify, charsets", "a\x1b" "cb\x1bZc\x1b(0d\x1b#8e", "abcde"},
        {"the answerback request", "a\x05" "b", "ab"},
        {"a sequence broken by a control", "a\x1b[1\r2", "a\r2"},
        {"an escape at the end", "ab\x1b", "ab"},
        {"a sequence cut at the end", "ab\x1b[1;3", "ab"},
    };
    for (const Case& c : kCases) EXPECT_EQ(caller_safe_text(c.text), c.sent) << c.name;
}

TEST_F(DisplayTest, HeaderFieldsReachTheCallerWithControlsAsQuestionMarks) {
    struct Case {
        const char* name;
        CallerText kind;
        int ansi;
        std::string sent;
    } const kCases[] = {
        {"header field, ANSI", CallerText::kHeaderField, -1,
         "\x1b[5;1f" + pre("[1;33;", "40m") + "A?B??]0;x?\xC9" + kReset},
        {"header field, no ANSI", CallerText::kHeaderField, 0, "A?B??]0;x?\xC9"},
        {"message text, ANSI", CallerText::kMessageText, -1,
         "\x1b[5;1f" + pre("[1;33;", "40m") + "A\x01" "B\x7F\xC9" + kReset},
        {"as it is", CallerText::kAsIs, 0, std::string("A\x01" "B\x7F\x1b]0;x\a\xC9")},
    };
    const std::string field = std::string("A\x01" "B\x7F\x1b]0;x\a\xC9");
    for (const Case& c : kCases) {
        caller.ansi = c.ansi;
        DISPLAY(field, {.foreground = 14, .row = 5, .column = 1, .caller_text = c.kind});
        EXPECT_EQ(take_sent(), c.sent) << c.name;
        // the sysop's screen keeps the bytes it shows as glyphs
        EXPECT_EQ(console().model().cell(5, 2).ch, 0x01) << c.name;
        EXPECT_EQ(console().model().cell(5, 4).ch, 0x7F) << c.name;
        EXPECT_EQ(session.cursor_col, 12) << c.name;
    }
}

TEST_F(DisplayTest, ScrollingRegionForAnAnsiCallerOnlyAndLiftedOnce) {
    caller.ansi = 0;
    caller_scroll_region_set();
    caller_scroll_region_lift();
    EXPECT_EQ(take_sent(), "") << "a caller without ANSI gets neither";

    caller.ansi = -1;
    caller_scroll_region_set();
    EXPECT_EQ(take_sent(), "\x1b" "7\x1b[1;24r\x1b" "8");
    caller_scroll_region_lift();
    caller_scroll_region_lift();
    EXPECT_EQ(take_sent(), "\x1b" "7\x1b[r\x1b" "8");
    EXPECT_EQ(row(1), "") << "the sysop's screen gets nothing of it";
}

}  // namespace
}  // namespace varnelle
