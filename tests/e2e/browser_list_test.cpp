// The list screen end to end, with the caller on a socket: the page row by row with its
// columns and colours, the five status rows, paging, the help legend and the "<" ">" walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/board_door.h"

namespace vb = varnelle::board;

namespace {

// Each of the 80 characters takes three bytes in UTF-8, so the string is 240 bytes long. Compare
// it as a whole; a byte index into it is not a screen column.
std::string rule() {
    std::string r;
    for (int i = 0; i < 80; ++i) r += "\u2500";  // character 196 as the caller's terminal shows it
    return r;
}

const std::string kHeaderRow = "Number   Date      From            To              Subject";
const std::string kLegendRow = "[C]onference, [M]essage, [R]ead, [T]hread, [H]elp, [Q]uit, [G]oodbye,";
const std::string kPromptRow = "[-] Prev Page, [+/ENTER] Next Page, [<] Prev Conf, [>] Next Conf:";

vb::Message message(std::int32_t number, std::string from, std::string to, std::string subject) {
    return vb::Message{.number = number, .from = std::move(from), .to = std::move(to),
                       .subject = std::move(subject), .text = "Text\r"};
}

// The marks overwrite what stands from column 7 on without changing the row's length: "D" lands in
// column 7, and " A" puts its letter in column 8. A seven-digit number uses column 7 too, so it
// cannot be combined with a D mark here.
std::string list_row(const std::string& number, const std::string& from, const std::string& to,
                     const std::string& subject, const std::string& marks = "") {
    std::string r = vb::row_of({{1, number}, {10, "01-01-96"}, {20, from}, {36, to}, {52, subject}});
    if (!marks.empty()) r.replace(6, marks.size(), marks);
    return r;
}

// Fills up with zeros on the left, so 16 becomes "000016". The number may have six digits at most,
// since the count of zeros is unsigned and must not go below 0.
std::string six_digits(int n) {
    std::string s = std::to_string(n);
    return std::string(6 - s.size(), '0') + s;
}

class ListScreen : public ::testing::Test {
protected:
    // The list is awaited twice, on the door's own screen and then on the caller's. The tests read
    // their rows from the caller's screen, which gets its bytes over the socket and can lag behind
    // the other.
    void start(const vb::Board& b) {
        door_ = std::make_unique<vb::BoardDoor>(b, "browser_list");
        ASSERT_TRUE(door_->wait_list()) << door_->screen().text();
        ASSERT_TRUE(caller_wait(kPromptRow, 23)) << caller().text();
    }
    e2e::VtScreen& caller() { return door_->door().caller(); }
    bool caller_wait(const std::string& text, int row = 0) {
        return door_->door().wait_caller_text(text, 15, row);
    }
    // A key at the list prompt, then the page drawn again: one more clear screen and the prompt.
    void key(const std::string& k) {
        // The old page already shows the prompt, so waiting for that alone would succeed at once.
        // The count taken before the key makes the wait hold out for the new page. Use this only
        // for keys that end in a redrawn list.
        const int before = door_->clears();
        door_->keys(k);
        ASSERT_TRUE(door_->wait_clears(before + 1)) << k;
        ASSERT_TRUE(door_->wait_list()) << k << "\n" << door_->screen().text();
        ASSERT_TRUE(caller_wait(kPromptRow, 23));
    }
    vb::BoardDoor& d() { return *door_; }
    std::unique_ptr<vb::BoardDoor> door_;
};

// One page of every kind of list line: number fields, marks, private colour, the fitting.
vb::Board page_board() {
    vb::Board b = vb::caller_board();
    b.sysop_level = 0;  // every caller at sysop level: deleted messages are listed
    b.networks = {"AlphaNet"};
    vb::Conference c{.name = "Main Board", .networks = {1}, .aliases = true};
    c.messages = {
        message(42, "Mary Jones", "All", "Hello"),
        message(43, "Bob Miller", "Ann Other", "Secret"),
        message(44, "Mary Jones", "All", "Gone"),
        message(45, "A Name Of Fifteen", "All", "A subject that is longer than the column"),
        message(1234567, "Mary Jones", "All", "Big number"),
    };
    // The indexes follow the order above: message 43 is private, 44 deleted and 45 has a file, so
    // each kind of line stands on a known row of the page.
    c.messages[1].flags = vb::kPrivateMsg;
    c.messages[2].flags = vb::kDeleted;
    c.messages[3].attached = "FILE.ZIP";
    b.conferences = {c};
    b.users[0].pointers[1] = vb::Pointer{.last_read = 43};   // the sysop's record
    b.users[1].pointers[1] = vb::Pointer{.last_read = 77};   // the remote caller's
    return b;
}

// Shared by the caller's page and the local one; the pages differ only in the last-read number,
// which shows whose pointer record was used.
void expect_page_rows(const e2e::VtScreen& s, const std::string& last) {
    EXPECT_EQ(s.row(1), kHeaderRow);
    EXPECT_EQ(s.row(2), rule());
    EXPECT_EQ(s.row(3), list_row("000042", "Mary Jones", "All", "Hello"));
    EXPECT_EQ(s.row(4), list_row("000043", "Bob Miller", "Ann Other", "Secret"));
    EXPECT_EQ(s.row(5), list_row("000044", "Mary Jones", "All", "Gone", "D"));
    // The sender is cut to 14 characters, columns 20 to 33, which leaves two blanks before column
    // 36. The subject is cut to 28 and ends in column 79.
    EXPECT_EQ(s.row(6), list_row("000045", "A Name Of Fift", "All", "A subject that is longer tha", " A"));
    EXPECT_EQ(s.row(7), list_row("1234567", "Mary Jones", "All", "Big number"));
    // A page has 15 lines, rows 3 to 17. Five are used here, and the rest must be blank so that
    // nothing is left from an earlier screen.
    for (int r = 8; r <= 17; ++r) EXPECT_EQ(s.row(r), "") << r;
    EXPECT_EQ(s.row(18), rule());
    EXPECT_EQ(s.row(19), "Number of Messages: 5   Low: 42   High: 1234567   Last: " + last);
    EXPECT_EQ(s.row(20), "Current Conference: Main Board <AlphaNet> <Alias>");
    const std::string time_row = s.row(21);
    // rfind() with position 0 can match only at the start, so this tests the beginning of the row.
    // The minutes vary from run to run, so only the fixed words around them are compared.
    EXPECT_EQ(time_row.rfind("You have been on ", 0), 0u) << time_row;
    EXPECT_NE(time_row.find(" minutes with "), std::string::npos) << time_row;
    EXPECT_EQ(time_row.substr(time_row.size() - 10), " remaining") << time_row;
    EXPECT_EQ(s.row(22), kLegendRow);
    EXPECT_EQ(s.row(23), kPromptRow);
}

TEST(ListPage, RowByRowForTheCallerOnASocket) {
    vb::BoardDoor d(page_board(), "browser_page");
    ASSERT_TRUE(d.door().wait_caller_text(kPromptRow, 15, 23)) << d.door().caller().text();
    expect_page_rows(d.door().caller(), "77");
}

// A LOCAL visit shows the page in colour on the sysop's console, with the pointers of user
// record 1 (the sysop's own).
TEST(ListPage, RowByRowAndColoursInALocalVisit) {
    const vb::BoardPaths paths = vb::write_board(e2e::make_temp_dir("browser_local") + "/board", page_board());
    e2e::DoorOptions o;
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {paths.config, "LOCAL"};
    o.cwd = paths.node_dir;
    o.env = paths.env;
    o.link = e2e::CallerLink::kNone;
    e2e::DoorProcess door(o);
    ASSERT_TRUE(door.wait_console_text(kPromptRow, 15, 23)) << door.console().text();
    const e2e::VtScreen& s = door.console();
    expect_page_rows(s, "43");

    // The columns follow from the text. "000042" has its zeros in columns 1 to 4 and its digits
    // from 5 on. Both status labels are 20 characters long with their blank, so the values start
    // in column 21; "Main Board" ends in 30, and its network tag opens in 32.
    const struct { int row, col, fg; const char* what; } kColours[] = {
        {1, 1, 14, "column header"},
        {2, 1, 12, "rule"},
        {3, 1, 8, "leading zeros"},
        {3, 4, 8, "leading zeros"},
        {3, 5, 11, "digits"},
        {3, 10, 11, "public line"},
        {3, 52, 11, "public line"},
        {4, 10, 3, "private line"},
        {4, 52, 3, "private line"},
        {5, 7, 12, "D mark"},
        {6, 8, 10, "A mark"},
        {7, 1, 11, "seven digits, no zeros"},
        {18, 40, 12, "rule"},
        {19, 1, 10, "label"},
        {19, 21, 14, "count"},
        {20, 1, 10, "label"},
        {20, 21, 14, "conference name"},
        {20, 32, 15, "network tag"},
        {21, 1, 11, "time row"},
        {22, 2, 15, "legend letter"},
        {22, 1, 7, "legend bracket"},
    };
    for (const auto& c : kColours)
        EXPECT_EQ(s.colour_at(c.row, c.col).fg, c.fg) << c.what << " at " << c.row << "," << c.col;

    door.send_console("Q");
    EXPECT_EQ(door.wait_exit(15), 0);
    // Read only after the exit, when the sign-off has had the time to remove the list's work file.
    EXPECT_FALSE(std::filesystem::exists(paths.node_dir + "/M0001.MB1"));
}

// A LOCAL visit runs at the sysop's level of SYSDAT1.DAT: ">" enters the conference that a
// level of 90 bars, where a level of 0 would walk past it.
TEST(ListPage, ALocalVisitEntersWhatTheSysopMay) {
    vb::Board b = vb::caller_board();
    // 100 is above the 90 that the second conference asks for. With a lower level the walk would
    // find nothing else to enter and draw Home again.
    b.sysop_level = 100;
    b.conferences = {
        vb::Conference{.name = "Home", .messages = vb::numbered_messages(2)},
        vb::Conference{.name = "Sysops", .required_level = 90, .messages = vb::numbered_messages(3)},
    };
    const vb::BoardPaths paths = vb::write_board(e2e::make_temp_dir("browser_local_level") + "/board", b);
    e2e::DoorOptions o;
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {paths.config, "LOCAL"};
    o.cwd = paths.node_dir;
    o.env = paths.env;
    o.link = e2e::CallerLink::kNone;
    e2e::DoorProcess door(o);
    ASSERT_TRUE(door.wait_console_text(kPromptRow, 15, 23)) << door.console().text();
    EXPECT_EQ(door.console().row(20), "Current Conference: Home");
    door.send_console(">");
    EXPECT_TRUE(door.wait_console_text("Current Conference: Sysops", 15, 20)) << door.console().text();
    ASSERT_TRUE(door.wait_console_text(kPromptRow, 15, 23)) << door.console().text();
    door.send_console("Q");
    EXPECT_EQ(door.wait_exit(15), 0);
}

// The host's own callers (HALVIC.SYS, ANSI on) see the page in colour, not in white alone.
TEST(ListPage, AHalvicCallerWithAnsiSeesColours) {
    vb::BoardDoor d(page_board(), "browser_halvic_colour");
    ASSERT_TRUE(d.door().wait_caller_text(kPromptRow, 15, 23)) << d.door().caller().text();
    const e2e::VtScreen& s = d.door().caller();
    const struct { int row, col, fg; const char* what; } kColours[] = {
        {1, 1, 14, "column header"}, {2, 1, 12, "rule"}, {19, 1, 10, "label"}, {19, 21, 14, "count"},
    };
    for (const auto& c : kColours)
        EXPECT_EQ(s.colour_at(c.row, c.col).fg, c.fg) << c.what << " at " << c.row << "," << c.col;
}

TEST_F(ListScreen, PagingWith31And30Lines) {
    // At 15 lines a page, 31 messages make 15 + 15 + 1, so the third page holds one line. 30 make
    // exactly two full pages and must not bring up an empty third one.
    const struct { int lines; int pages; int last_page_lines; } kCases[] = {{31, 3, 1}, {30, 2, 15}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.lines);
        vb::Board b = vb::caller_board();
        b.conferences = {vb::Conference{.name = "Paged", .messages = vb::numbered_messages(c.lines)}};
        start(b);
        auto number_at = [&](int row) { return caller().row(row).substr(0, 6); };
        auto expect_page = [&](int page) {
            const int lines = page == c.pages ? c.last_page_lines : 15;
            // The messages are numbered from 1 without gaps, so page 2 starts with (2 - 1) * 15 +
            // 1 = 16. Its last line stands on row 2 + lines, which is row 17 on a full page.
            EXPECT_EQ(number_at(3), six_digits((page - 1) * 15 + 1)) << "page " << page;
            EXPECT_EQ(number_at(2 + lines), six_digits((page - 1) * 15 + lines)) << "page " << page;
            // Only a short page has a blank row after its last line; on a full one the next row is
            // 18, which holds the rule.
            if (lines < 15) {
                EXPECT_EQ(caller().row(3 + lines), "") << "page " << page;
            }
        };
        expect_page(1);
        for (int p = 2; p <= c.pages; ++p) {
            key(p % 2 ? "\r" : "+");  // ENTER and "+" both go on
            expect_page(p);
        }
        key("+");
        expect_page(1);  // past the last page: page 1
        key("-");
        expect_page(c.pages);  // before page 1: the last page
        key("x");
        expect_page(c.pages);  // no command: the same page again
        // Ends this door before the next round. start() builds the new one before it lets go of
        // the old, so without this line the two would run at the same time for a moment.
        door_.reset();
    }
}

TEST_F(ListScreen, HelpLegendThenAnyKeyShowsTheSamePage) {
    vb::Board b = vb::caller_board();
    b.conferences = {vb::Conference{.name = "Paged", .messages = vb::numbered_messages(20)}};
    start(b);
    key("+");
    ASSERT_EQ(caller().row(3).substr(0, 6), "000016");
    // Sent directly and not through key(), because the help legend waits for a key of its own and
    // the list prompt that key() looks for does not come back yet.
    d().keys("h");
    // the sysop's screen keeps the legend in its 23-row window
    ASSERT_TRUE(d().wait("press any key to continue")) << d().screen().text();
    // Copied before the next key, which clears the legend away.
    const std::string text = d().screen().text();
    for (const char* line : {"LIGHT CYAN = public message", " DARK CYAN = private message",
                             "         D = deleted", "         A = attached file"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    key("z");
    EXPECT_EQ(caller().row(3).substr(0, 6), "000016");
}

// Conferences 1 to 5: 2 is private (the caller is no member), 3 is empty.
vb::Board five_conferences() {
    vb::Board b = vb::caller_board();
    b.conferences = {
        vb::Conference{.name = "One", .messages = vb::numbered_messages(2)},
        vb::Conference{.name = "Two", .is_private = true, .messages = vb::numbered_messages(2)},
        vb::Conference{.name = "Three"},
        vb::Conference{.name = "Four", .messages = vb::numbered_messages(3)},
        vb::Conference{.name = "Five", .messages = vb::numbered_messages(4)},
    };
    return b;
}

TEST_F(ListScreen, PrevAndNextConferencePassOverBarredAndEmptyOnes) {
    start(five_conferences());
    const auto door_record = vb::read_bytes(d().paths().door_record);
    // From 1, ">" passes the private 2 and the empty 3 and stops at 4; "<" passes the same two
    // back to 1. From 1, "<" goes round to 5, and ">" from 5 goes round to 1.
    const struct { const char* key; int conference; const char* name; } kSteps[] = {
        {">", 4, "Four"}, {"<", 1, "One"}, {"<", 5, "Five"}, {">", 1, "One"}};
    int from = 1;
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.key + std::string(" to ") + step.name);
        key(step.key);
        EXPECT_EQ(caller().row(20), std::string("Current Conference: ") + step.name);
        // Each step starts from the record as it was at entry, not from the last step's. Only byte
        // 4, the low byte of the conference number, may differ, so a change left behind by an
        // earlier step would show up.
        auto expected = door_record;
        expected[4] = std::byte(step.conference);
        EXPECT_EQ(vb::read_bytes(d().paths().door_record), expected);
        const std::string work = d().paths().node_dir + "/M" + vb::conference_code(step.conference) + ".MB1";
        EXPECT_TRUE(std::filesystem::exists(work));
        // The file of the conference just left has to be gone. The guard keeps a step that stays
        // where it is from asking for the absence of the file asserted above.
        if (from != step.conference) {
            EXPECT_FALSE(std::filesystem::exists(d().paths().node_dir + "/M" + vb::conference_code(from) + ".MB1"));
        }
        from = step.conference;
    }
}

TEST_F(ListScreen, AWalkThatFindsNoConferenceDrawsItsStartAgain) {
    vb::Board b = vb::caller_board();
    b.conferences = {
        vb::Conference{.name = "Home", .messages = vb::numbered_messages(2)},
        vb::Conference{.name = "Locked", .required_level = 90, .messages = vb::numbered_messages(2)},
        vb::Conference{.name = "Empty"},
    };
    start(b);
    const auto door_record = vb::read_bytes(d().paths().door_record);
    // Both directions have to try conferences 2 and 3 and come round to 1 again. One is barred by
    // its level and the other is empty, so the walk must stop by itself at its start.
    for (const char* k : {">", "<"}) {
        key(k);
        EXPECT_EQ(caller().row(20), "Current Conference: Home") << k;
        EXPECT_EQ(caller().row(3).substr(0, 6), "000001") << k;
        // The number in the door record has to be that of Home again, whatever the walk tried on
        // its way.
        EXPECT_EQ(vb::read_bytes(d().paths().door_record), door_record) << k;
        EXPECT_TRUE(std::filesystem::exists(d().paths().node_dir + "/M0001.MB1"));
    }
}

TEST_F(ListScreen, AConferenceWithNothingVisibleShowsAnEmptyList) {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Private Mail", .messages = vb::numbered_messages(3)};
    // A private message addressed to somebody else is hidden from this caller, so the conference
    // has messages but nothing to list. That is a different case from an empty conference, which
    // is passed over.
    for (auto& m : c.messages) {
        m.to = "Someone Else";
        m.flags = vb::kPrivateMsg;
    }
    b.conferences = {c};
    start(b);
    for (const char* k : {"", "+", "-"}) {
        if (*k) key(k);
        for (int r = 3; r <= 17; ++r) EXPECT_EQ(caller().row(r), "") << "row " << r << " after " << k;
        EXPECT_EQ(caller().row(18), rule());
        // The figures come from the conference as a whole: 3 messages, 1 to 3, though no line is
        // shown.
        EXPECT_EQ(caller().row(19), "Number of Messages: 3   Low: 1   High: 3   Last: NONE");
        EXPECT_EQ(caller().row(20), "Current Conference: Private Mail");
        EXPECT_EQ(caller().row(22), kLegendRow);
    }
    // The work file has to exist, since file_size() throws otherwise, and its zero length shows
    // that no hidden message was put into the list.
    EXPECT_EQ(std::filesystem::file_size(d().paths().node_dir + "/M0001.MB1"), 0u);
}

}  // namespace
