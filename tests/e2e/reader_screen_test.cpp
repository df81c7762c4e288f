// The reader's screen, end to end: the header lines, the text cut into lines and paged with
// the more prompt, and the message text work file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/board_door.h"

namespace vb = varnelle::board;

namespace {

// Plain layout behind the row numbers below: the '=' rule on row 1, the header on rows 2 to 7, the
// '-' rule on row 8, text from row 9, then a second '=' rule and the prompt under it. Rows scroll
// up once output passes row 23.
const std::string kEq(79, '=');
const std::string kDash(79, '-');
const std::string kMore = "[S]top, [ENTER] for more?";
const std::string kReaderPrompt = "[A]gain, [N]umber, [-] Prev, [+/ENTER] Next, [Q]uit:";

// Each line carries its own number, so a row's text shows which line landed there and how far the
// window scrolled.
std::vector<std::string> numbered_lines(int n) {
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back("Line " + std::to_string(i));
    return v;
}

vb::Message msg(std::int32_t number, std::string text) {
    return vb::Message{.number = number, .from = "Mary Jones", .to = "John Doe", .subject = "Paging",
                       .date = "01-02-96", .text = std::move(text)};
}

// Conference 1: one message for every case of the screen. The caller is at sysop level, so
// that the deleted and private message is listed.
vb::Board reader_board(std::int32_t total) {
    vb::Board b = vb::caller_board();
    b.drop->security_level = 110;
    vb::Conference c{.name = "Reader Tests", .total = total};
    c.messages = {
        msg(1, vb::text_of_lines(numbered_lines(14))),
        msg(2, vb::text_of_lines(numbered_lines(15))),
        msg(3, vb::text_of_lines(numbered_lines(36))),
        msg(4, vb::text_of_lines(numbered_lines(13))),
        msg(5, "XY\r\nZW\rUV"),
        msg(6, std::string(80, 'a') + std::string(20, 'z') + "\r"),
        msg(7, "flags\r"),
        msg(8, ""),
        msg(9, "A\rB\rC"),
    };
    // Indexes are one below the message number: this is message 4. Its two optional header lines
    // take two text rows, so its 13 lines no longer fit on the first page.
    c.messages[3].reply_to = 1;
    c.messages[3].attached = "FILE.ZIP";
    // Four bits are set (0x10 + 0x08 + 0x04 + 0x01), and message 7 shows four flag words. Flags of
    // 0 show <PUBLIC> instead.
    c.messages[6].flags = 0x1D;
    c.messages[8].text_length = 0x7FFFFFFF;  // the text file holds only a few of these bytes
    b.conferences = {c};
    return b;
}

// The door is made by start(), not by SetUp(), so that a test can choose the conference total. d()
// and read() dereference door_, so start() must come first.
class ReaderScreen : public ::testing::Test {
protected:
    void start(std::int32_t total = 1234567) {
        door_ = std::make_unique<vb::BoardDoor>(reader_board(total), "reader_screen");
        ASSERT_TRUE(door_->wait_list()) << door_->screen().text();
    }
    // "R" and a number at the number prompt; waits for the message's number line.
    void read(int number) {
        // The helper returns void because a failed ASSERT leaves the function with a bare return.
        // The space after the number in the next wait ends the match there, so 1 would not match
        // 10.
        ASSERT_TRUE(door_->type("R", "[N]ew, Number [1-9]:")) << door_->screen().text();
        // anywhere: a page that fills the window scrolls the header up by a row
        ASSERT_TRUE(door_->type(std::to_string(number) + "\r", "Number  : " + std::to_string(number) + " "))
            << door_->screen().text();
    }
    vb::BoardDoor& d() { return *door_; }
    std::unique_ptr<vb::BoardDoor> door_;
};

TEST_F(ReaderScreen, HeaderLinesAndFlagWords) {
    start();
    read(7);
    // One line of text on row 9 puts the closing rule on row 10 and the prompt on row 11.
    ASSERT_TRUE(d().wait(kReaderPrompt, 11));
    EXPECT_EQ(d().row(2), "<PRIVATE><ECHO><RECEIVED><DELETED>");
    EXPECT_EQ(d().row(3), vb::row_of({{1, "Number  : 7"}, {18, "of1234567"}, {34, "Date: 01-02-96"}}));
    EXPECT_EQ(d().row(4), "Confer  : Reader Tests");
    EXPECT_EQ(d().row(5), "From    : Mary Jones");
    EXPECT_EQ(d().row(6), "To      : John Doe");
    EXPECT_EQ(d().row(7), "Subject : Paging");
    EXPECT_EQ(d().row(8), kDash);
    EXPECT_EQ(d().row(9), "flags");

    // flags 0 and a text of no bytes: the header, then the rule and the prompt at once
    ASSERT_TRUE(d().type("N", "[N]ew, Number [1-9]:"));
    ASSERT_TRUE(d().type("8\r", "Number  : 8", 3));
    ASSERT_TRUE(d().wait(kReaderPrompt, 10));
    EXPECT_EQ(d().row(1), kEq);
    EXPECT_EQ(d().row(2), "<PUBLIC>");
    EXPECT_EQ(d().row(8), kDash);
    EXPECT_EQ(d().row(9), kEq);
}

// The total is padded to seven places after "of": 12 gets five blanks, while 1234567 fills the
// field with none.
TEST_F(ReaderScreen, ConferenceTotalOfTwoDigitsStandsRightAligned) {
    start(12);
    read(8);
    ASSERT_TRUE(d().wait(kReaderPrompt));
    EXPECT_EQ(d().row(3), vb::row_of({{1, "Number  : 8"}, {18, "of     12"}, {34, "Date: 01-02-96"}}));
}

TEST_F(ReaderScreen, FourteenLinesFitOnTheFirstPage) {
    start();
    read(1);
    // the rule below line 14 scrolls the window by one row
    ASSERT_TRUE(d().wait(kReaderPrompt, 23)) << d().screen().text();
    EXPECT_EQ(d().row(8), "Line 1");
    EXPECT_EQ(d().row(21), "Line 14");
    EXPECT_EQ(d().row(22), kEq);
    EXPECT_EQ(d().screen().text().find(kMore), std::string::npos);
}

TEST_F(ReaderScreen, FifteenLinesMakeTwoPagesAndTheMorePromptIsErased) {
    start();
    read(2);
    ASSERT_TRUE(d().wait(kMore, 23)) << d().screen().text();
    EXPECT_EQ(d().row(9), "Line 1");
    EXPECT_EQ(d().row(22), "Line 14");
    d().keys("\r");
    ASSERT_TRUE(d().wait(kReaderPrompt, 23)) << d().screen().text();
    EXPECT_EQ(d().row(21), "Line 15");
    EXPECT_EQ(d().row(20), "Line 14");
    EXPECT_EQ(d().row(22), kEq);
    EXPECT_EQ(d().screen().text().find(kMore), std::string::npos);
}

// 14 + 22 uses up the text exactly at the end of page 2, so the reader prompt must follow with no
// second more prompt.
TEST_F(ReaderScreen, ThirtySixLinesMakeTwoPagesOf14And22) {
    start();
    read(3);
    ASSERT_TRUE(d().wait(kMore, 23));
    EXPECT_EQ(d().row(22), "Line 14");
    d().keys("\r");
    ASSERT_TRUE(d().wait(kReaderPrompt, 23)) << d().screen().text();
    // page 2 filled rows 1 to 22 with lines 15 to 36; the rule scrolled line 15 away
    EXPECT_EQ(d().row(1), "Line 16");
    EXPECT_EQ(d().row(21), "Line 36");
    EXPECT_EQ(d().row(22), kEq);
}

TEST_F(ReaderScreen, StopAtTheMorePromptGoesToTheReaderPrompt) {
    start();
    read(3);
    ASSERT_TRUE(d().wait(kMore, 23));
    d().keys("s");
    ASSERT_TRUE(d().wait(kReaderPrompt, 23)) << d().screen().text();
    EXPECT_EQ(d().row(21), "Line 14");
    EXPECT_EQ(d().row(22), kEq);
    EXPECT_EQ(d().screen().text().find("Line 15"), std::string::npos);
}

TEST_F(ReaderScreen, ReplyToAndAttachedLeaveTwelveLinesOnRows11To22) {
    start();
    read(4);
    ASSERT_TRUE(d().wait(kMore, 23)) << d().screen().text();
    EXPECT_EQ(d().row(4), "Reply To: 1");
    EXPECT_EQ(d().row(5), "Confer  : Reader Tests");
    EXPECT_EQ(d().row(9), "Attached: FILE.ZIP");
    EXPECT_EQ(d().row(10), kDash);
    EXPECT_EQ(d().row(11), "Line 1");
    EXPECT_EQ(d().row(22), "Line 12");
}

// Only a carriage return ends a line. The line feed after "XY" therefore opens the next record,
// and "UV", which has no return after it, is dropped. Records are 81 characters, blank filled,
// with no separator: 2 + 79 and 3 + 78.
TEST_F(ReaderScreen, TextCutAtCarriageReturnsIntoTheWorkFile) {
    start();
    read(5);
    ASSERT_TRUE(d().wait(kReaderPrompt));
    EXPECT_EQ(d().row(9), "XY");
    auto work = e2e::read_file(d().paths().node_dir + "/MSGTXT.MB1");
    EXPECT_EQ(work, "XY" + std::string(79, ' ') + "\nZW" + std::string(78, ' '));
    EXPECT_EQ(d().screen().text().find("UV"), std::string::npos);

    // a line of 100 characters is shown as its first 80; nothing wraps
    ASSERT_TRUE(d().type("N", "[N]ew, Number [1-9]:"));
    ASSERT_TRUE(d().type("6\r", "Number  : 6", 3));
    ASSERT_TRUE(d().wait(kReaderPrompt));
    EXPECT_EQ(d().row(9), std::string(80, 'a'));
    // The rule directly under the text shows that a full 80-column line costs one row, not two.
    EXPECT_EQ(d().row(10), kEq);
    EXPECT_EQ(d().screen().text().find('z'), std::string::npos);
}

// Reading stops at the real end of the text, whatever length the header gives. "A" and "B" make
// two records; "C" lacks its closing return and makes none.
TEST_F(ReaderScreen, TextFileShorterThanTheHeaderSaysGivesTheLinesThatAreThere) {
    start();
    read(9);
    ASSERT_TRUE(d().wait(kReaderPrompt)) << d().screen().text();
    EXPECT_EQ(d().row(9), "A");
    EXPECT_EQ(d().row(10), "B");
    EXPECT_EQ(d().row(11), kEq);
    EXPECT_EQ(std::filesystem::file_size(d().paths().node_dir + "/MSGTXT.MB1"), 2u * 81u);
}

// Message 8 has no text, yet its work file exists while the reader is open. Waiting for the list
// first makes sure that quitting is finished before the file is looked for.
TEST_F(ReaderScreen, QuitRemovesTheWorkFileAndRedrawsTheList) {
    start();
    read(8);
    ASSERT_TRUE(d().wait(kReaderPrompt));
    EXPECT_TRUE(std::filesystem::exists(d().paths().node_dir + "/MSGTXT.MB1"));
    d().keys("q");
    ASSERT_TRUE(d().wait_list());
    EXPECT_FALSE(std::filesystem::exists(d().paths().node_dir + "/MSGTXT.MB1"));
}

TEST(ReaderLongText, NoLimitOnTheLengthOfAText) {
    vb::Board b = vb::caller_board();
    std::vector<std::string> lines;
    // The lines alone come to 40,893 characters, above the signed 16-bit limit of 32,767 that the
    // assertion below checks for.
    for (int i = 1; i <= 1000; ++i) lines.push_back("Long line " + std::to_string(i) + std::string(28, '.'));
    vb::Conference c{.name = "Long"};
    c.messages = {msg(1, vb::text_of_lines(lines))};
    ASSERT_GT(c.messages[0].text.size(), 32767u);
    b.conferences = {c};
    vb::BoardDoor d(b, "reader_long");
    ASSERT_TRUE(d.wait_list());
    ASSERT_TRUE(d.type("R", "[N]ew, Number [1-1]:"));
    ASSERT_TRUE(d.type("1\r", kMore, 23));
    // The work file is already complete at the first more prompt: all 1000 records are written
    // before page 1 is left.
    auto work = e2e::read_file(d.paths().node_dir + "/MSGTXT.MB1");
    ASSERT_EQ(work.size(), 1000u * 81u);
    // The last record starts at byte 80,919 and holds 42 characters of text and 39 blanks.
    EXPECT_EQ(work.substr(999 * 81, 81), lines[999] + std::string(81 - lines[999].size(), ' '));
}

// A message base that loses a file under the reader ends through the error trap with a line
// in PORTICO.ERR, and the diagnostics name the file by its DOS name and its Linux path.
TEST(ReaderMissingFiles, EndThroughTheErrorTrap) {
    struct {
        const char* file;
        const char* logged;
    } const kCases[] = {{"M0001.TXT", "ERROR #  53 "}, {"M0001.HDR", "ERROR #  62 "}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        vb::Board b = vb::caller_board();
        b.conferences = {vb::Conference{.name = "Gone", .messages = vb::numbered_messages(3)}};
        vb::BoardDoor d(b, "reader_missing");
        ASSERT_TRUE(d.wait_list());
        std::filesystem::remove(d.paths().mwork + "/" + c.file);
        ASSERT_TRUE(d.type("R", "[N]ew, Number [1-3]:"));
        d.keys("2\r");
        auto status = d.door().wait_exit(20);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        auto log = e2e::read_file(d.paths().node_dir + "/PORTICO.ERR");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        const std::string told =
            std::string("H:\\MWORK\\") + c.file + " (" + d.paths().mwork + "/" + c.file + ")";
        const std::string diagnostics = e2e::read_file(d.paths().node_dir + "/VARNELLE.LOG");
        EXPECT_NE(diagnostics.find(told), std::string::npos) << diagnostics;
    }
}

}  // namespace
