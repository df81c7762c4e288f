// The list prompt's "N" and "S" end to end, with the caller on a socket: the new-message scan
// across conferences (barred, empty, read, unread, numbered out of order, unreadable), the
// search with its found list, paging, reading and the way back, a linked conference searched
// and read in place and stepped out of, and the help legend's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "board/board_door.h"
#include "import/jam_writer.h"
#include "jam/lastread.h"

namespace vb = varnelle::board;

namespace {

const std::string kPromptRow = "[-] Prev Page, [+/ENTER] Next Page, [<] Prev Conf, [>] Next Conf:";
const std::string kReaderPrompt = "[A]gain, [N]umber, [-] Prev, [+/ENTER] Next, [Q]uit:";

vb::Message message(std::int32_t number, std::string from, std::string to, std::string subject,
                    std::string text = "Text\r") {
    return vb::Message{.number = number,
                       .from = std::move(from),
                       .to = std::move(to),
                       .subject = std::move(subject),
                       .text = std::move(text)};
}

std::vector<vb::Message> numbered(std::initializer_list<int> numbers) {
    std::vector<vb::Message> v;
    for (int n : numbers)
        v.push_back(message(n, "Mary Jones", "All", "Number " + std::to_string(n)));
    return v;
}

class Visit : public ::testing::Test {
  protected:
    void start(const vb::Board& b, const std::string& tag) {
        door_ = std::make_unique<vb::BoardDoor>(
            b, tag, std::map<std::string, std::string>{{"PORTICO_CHARSET", "cp437"}});
        ASSERT_TRUE(list()) << screen();
    }
    e2e::VtScreen& caller() { return door_->door().caller(); }
    std::string screen() { return caller().text(); }
    std::string row(int r) { return caller().row(r); }
    bool wait(const std::string& text, int r = 0) {
        return door_->door().wait_caller_text(text, 15, r);
    }
    // The list prompt is up, after one more clear screen than `clears` when given.
    bool list(int clears = -1) {
        if (clears >= 0 && !door_->wait_clears(clears + 1)) return false;
        return wait(kPromptRow, 23);
    }
    // A key whose screen starts with a clear screen, then `text` on `r`.
    bool key_then(const std::string& k, const std::string& text, int r = 0) {
        const int before = door_->clears();
        door_->keys(k);
        return door_->wait_clears(before + 1) && wait(text, r);
    }
    // A list-prompt key that shows a list page again.
    bool key_list(const std::string& k) { return key_then(k, kPromptRow, 23); }
    // The reader on message `number` of conference `name`, its prompt up.
    bool reading(int number, const std::string& name) {
        return wait("Number  : " + std::to_string(number), 3) && wait("Confer  : " + name) &&
               wait(kReaderPrompt);
    }
    vb::BoardDoor& d() { return *door_; }
    std::unique_ptr<vb::BoardDoor> door_;
};

// ---- N -----------------------------------------------------------------------------------

// Eight conferences, the caller (user record 2) in conference 5:
//  1 Home: read to its highest visible message; above the pointer only a private message to
//    someone else and a deleted one.   2 Below: pointer below its highest.
//  3 Barred: above the caller's level.  4 Empty.  5 Above: pointer above its highest.
//  6 Fresh: never read.  7 Shuffled: numbers out of host order, the highest first.
//  8 Broken: its header file cannot be read.
vb::Board new_scan_board() {
    vb::Board b = vb::caller_board();
    b.current_conference = 5;
    vb::Conference home{.name = "Home", .messages = numbered({1, 2, 3, 4, 5})};
    home.messages[3].to = "Someone Else";
    home.messages[3].flags = vb::kPrivateMsg;
    home.messages[4].flags = vb::kDeleted;
    b.conferences = {
        home,
        vb::Conference{.name = "Below", .messages = numbered({10, 11, 12, 13, 14})},
        vb::Conference{.name = "Barred", .required_level = 90, .messages = numbered({1, 2})},
        vb::Conference{.name = "Empty"},
        vb::Conference{.name = "Above", .messages = numbered({1, 2, 3, 4})},
        vb::Conference{.name = "Fresh", .messages = numbered({5, 6, 7})},
        vb::Conference{.name = "Shuffled", .messages = numbered({30, 2, 3})},
        vb::Conference{.name = "Broken", .messages = numbered({1, 2})},
    };
    b.users[1].pointers = {{1, {.last_read = 3}},
                           {2, {.last_read = 11}},
                           {5, {.last_read = 9}},
                           {7, {.last_read = 9}}};
    return b;
}

std::int32_t pointer_of(const vb::BoardPaths& paths, int conference, int conferences) {
    const auto spm = vb::read_bytes(paths.mwork + "/USERS.SPM");
    const std::size_t at =
        static_cast<std::size_t>(conferences + conference - 1) * vb::kPointerSize;  // user 2
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | std::to_integer<std::uint32_t>(spm.at(at + static_cast<std::size_t>(i)));
    return static_cast<std::int32_t>(v);
}

TEST_F(Visit, NewMessagesVisitEveryConferenceWithSomethingNewInOrderThenNone) {
    start(new_scan_board(), "new_scan_walk");
    // the header file of conference 8 replaced by a directory: it cannot be read
    std::filesystem::remove(d().paths().header_file(8));
    std::filesystem::create_directory(d().paths().header_file(8));
    ASSERT_EQ(row(20), "Current Conference: Above");

    // Fresh, from its first message; "+" to the end and past it to Fresh's list
    d().keys("N");
    ASSERT_TRUE(reading(5, "Fresh")) << screen();
    ASSERT_TRUE(key_then("+", "Number  : 6", 3));
    ASSERT_TRUE(reading(6, "Fresh"));
    ASSERT_TRUE(key_then("+", "Number  : 7", 3));
    ASSERT_TRUE(key_list("+")) << screen();
    EXPECT_EQ(row(20), "Current Conference: Fresh");

    // Shuffled: its highest number stands first, so its last header does not tell
    d().keys("n");
    ASSERT_TRUE(reading(30, "Shuffled")) << screen();
    ASSERT_TRUE(key_then("+", "Number  : 2", 3));
    ASSERT_TRUE(key_then("+", "Number  : 3", 3));
    ASSERT_TRUE(key_list("+"));

    // around past Broken (told in the log), Home (nothing new it may see) to Below at 12; Q
    // goes back to Below's list
    d().keys("N");
    ASSERT_TRUE(reading(12, "Below")) << screen();
    ASSERT_TRUE(key_list("Q"));
    EXPECT_EQ(row(20), "Current Conference: Below");
    EXPECT_EQ(row(19), "Number of Messages: 5   Low: 10   High: 14   Last: 12");

    // Below still has 13 and 14 above its pointer: N starts at the current conference
    d().keys("N");
    ASSERT_TRUE(reading(13, "Below")) << screen();
    ASSERT_TRUE(key_then("+", "Number  : 14", 3));
    ASSERT_TRUE(key_list("+"));

    const int clears = d().clears();
    d().keys("N");
    ASSERT_TRUE(wait("No new messages", 23)) << screen();
    EXPECT_EQ(caller().colour_at(23, 1).fg, 12);
    EXPECT_EQ(d().clears(), clears);  // no conference entered
    ASSERT_TRUE(key_list("x"));
    EXPECT_EQ(row(20), "Current Conference: Below");

    // only reading moved pointers; N moved none
    const struct {
        int conference;
        std::int32_t pointer;
    } kPointers[] = {{1, 3}, {2, 14}, {3, 0}, {4, 0}, {5, 9}, {6, 7}, {7, 30}, {8, 0}};
    for (const auto& p : kPointers)
        EXPECT_EQ(pointer_of(d().paths(), p.conference, 8), p.pointer)
            << "conference " << p.conference;
    const std::string log = e2e::read_file(d().paths().node_dir + "/VARNELLE.LOG");
    EXPECT_NE(log.find("M0008.HDR"), std::string::npos) << log;
    EXPECT_NE(log.find("conference 8"), std::string::npos) << log;
}

// Linked JAM conferences among host ones, the caller (John Doe, user record 2) in 1 Start
// (read to its end): 2 Linked, numbered from 100, its pointer file's pointer 100 below its .JLR's
// 101; 3 Raised, its .JLR's pointer past all its messages; 4 Gone, its base missing; 5 Host.
TEST_F(Visit, NewMessagesTakeLinkedConferencesWithTheHigherPointer) {
    vb::Board b = vb::caller_board();
    b.current_conference = 1;
    b.conferences = {vb::Conference{.name = "Start", .messages = numbered({1})},
                     vb::Conference{.name = "Linked"}, vb::Conference{.name = "Raised"},
                     vb::Conference{.name = "Gone"},
                     vb::Conference{.name = "Host", .messages = numbered({1, 2})}};
    b.users[1].pointers = {{1, {.last_read = 1}}, {2, {.last_read = 100}}};
    start(b, "new_scan_linked");
    const std::string mwork = d().paths().mwork;
    auto link = [&](int conference, const std::string& base) {
        std::string file = d().paths().header_file(conference);
        file.replace(file.size() - 4, 4, ".JAM");
        std::ofstream(file, std::ios::binary) << base << "\r\n\r\n\r\n";
    };
    auto jam_message = [](int n) {
        return varnelle::jam::WriteMessage{.from = "Mary Jones",
                                           .to = "All",
                                           .subject = "Linked " + std::to_string(n),
                                           .text = "Text\r"};
    };
    const auto crc = varnelle::jam::user_name_crc("John Doe");
    varnelle::jam::write_base(
        mwork + "/linked", {jam_message(0), jam_message(1), jam_message(2), jam_message(3)}, 100);
    varnelle::jam::write_last_read(mwork + "/linked", crc, 2, 101, 0);
    link(2, "linked");
    varnelle::jam::write_base(mwork + "/raised", {jam_message(0), jam_message(1)}, 7);
    varnelle::jam::write_last_read(mwork + "/raised", crc, 2, 8, 0);
    link(3, mwork + "/raised");
    link(4, "gone");

    // Linked, above the higher pointer; "+" to its end and its list
    d().keys("N");
    ASSERT_TRUE(reading(102, "Linked")) << screen();
    ASSERT_TRUE(key_then("+", "Number  : 103", 3));
    ASSERT_TRUE(key_list("+")) << screen();
    EXPECT_EQ(row(20), "Current Conference: Linked");

    // past Raised (nothing above its .JLR's pointer) and Gone (told in the log) to Host
    d().keys("N");
    ASSERT_TRUE(reading(1, "Host")) << screen();
    ASSERT_TRUE(key_then("+", "Number  : 2", 3));
    ASSERT_TRUE(key_list("+"));

    // Linked was read to its end, in both pointers: nothing is new anywhere
    d().keys("N");
    ASSERT_TRUE(wait("No new messages", 23)) << screen();
    ASSERT_TRUE(key_list("x"));
    const std::string log = e2e::read_file(d().paths().node_dir + "/VARNELLE.LOG");
    EXPECT_NE(log.find(mwork + "/gone"), std::string::npos) << log;
    EXPECT_NE(log.find("conference 4"), std::string::npos) << log;
    EXPECT_EQ(log.find("raised"), std::string::npos) << log;
}

// ---- S -----------------------------------------------------------------------------------

// One conference: 35 reports among other messages (paging), names and subjects in mixed case
// and with CP437 letters, a long name past the list's 14 columns, a text-only match, and
// reports the caller may not see.
vb::Board search_board() {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Search"};
    int n = 100;
    for (int i = 1; i <= 35; ++i) {
        c.messages.push_back(message(n++, i % 2 ? "Mary Jones" : "mary JONES", "All",
                                     "Weekly REPORT " + std::to_string(i)));
        if (i % 5 == 0) c.messages.push_back(message(n++, "Bob Miller", "All", "Other topic"));
    }
    c.messages.push_back(message(n++, "Ren\x82 Dupont", "All", "Caf\x82 au lait"));
    c.messages.push_back(message(n++, "Christopher Longname-Smith", "All", "Hello"));
    c.messages.push_back(
        message(n++, "Bob Miller", "All", "Quiet", "Nothing here\rA zebra CROSSING\r"));
    c.messages.push_back(message(n, "Bob Miller", "Someone Else", "Report secret"));
    c.messages.back().flags = vb::kPrivateMsg;
    c.messages.push_back(message(++n, "Bob Miller", "All", "Report deleted"));
    c.messages.back().flags = vb::kDeleted;
    b.conferences = {c};
    return b;
}

TEST_F(Visit, SearchShowsTheFoundMessagesAsAListOfTheirOwn) {
    start(search_board(), "search");
    const int visible = 35 + 7 + 3;
    ASSERT_TRUE(key_list("+"));  // the full list at page 2
    const std::string full_page2_row3 = row(3);

    // "report" in any case: 35 found, 15 to a page, three pages
    d().keys("S");
    ASSERT_TRUE(wait("Search for:")) << screen();
    ASSERT_TRUE(key_list("rePort\r")) << screen();
    EXPECT_EQ(row(19), "Found: 35 of " + std::to_string(visible) + "   Search: rePort");
    EXPECT_EQ(caller().colour_at(19, 1).fg, 10);
    EXPECT_EQ(row(3).substr(0, 6), "000100");
    EXPECT_EQ(row(7).substr(0, 6), "000104");
    EXPECT_EQ(row(8).substr(0, 6), "000106");  // 105 (Other topic) is not found
    EXPECT_EQ(row(22), "[C]onference, [M]essage, [R]ead, [T]hread, [H]elp, [Q]uit, [G]oodbye,");
    auto first_on_page = [&] { return row(3).substr(0, 6); };
    const std::string page1 = first_on_page();
    ASSERT_TRUE(key_list("+"));
    const std::string page2 = first_on_page();
    ASSERT_TRUE(key_list("+"));
    const std::string page3 = first_on_page();
    EXPECT_EQ(row(7).substr(0, 6), "000140");  // report 35, the last found
    EXPECT_EQ(row(8), "");
    ASSERT_TRUE(key_list("+"));
    EXPECT_EQ(first_on_page(), page1);
    ASSERT_TRUE(key_list("-"));
    EXPECT_EQ(first_on_page(), page3);
    EXPECT_NE(page1, page2);

    // R: the reader walks the found messages only
    d().keys("R");
    ASSERT_TRUE(wait("Number [100-")) << screen();
    d().keys("104\r");
    ASSERT_TRUE(wait("Number  : 104", 3)) << screen();
    ASSERT_TRUE(key_then("+", "Number  : 106", 3)) << screen();  // past 105
    ASSERT_TRUE(wait(kReaderPrompt));
    ASSERT_TRUE(key_then("-", "Number  : 104", 3)) << screen();
    ASSERT_TRUE(wait(kReaderPrompt));
    ASSERT_TRUE(key_list("Q"));
    EXPECT_EQ(row(19).substr(0, 9), "Found: 35");
    EXPECT_EQ(first_on_page(), page1);  // the page of the message read

    // M: the page of the found list that holds the message (found line 26 on page 2); T: the
    // conference's threads, and back to the same found page
    d().keys("M");
    ASSERT_TRUE(wait("Number [100-")) << screen();
    ASSERT_TRUE(key_list("130\r")) << screen();
    EXPECT_EQ(first_on_page(), "000118");
    EXPECT_EQ(row(19).substr(0, 9), "Found: 35");
    d().keys("T");
    ASSERT_TRUE(wait("Number [1-")) << screen();
    ASSERT_TRUE(key_list("q\r")) << screen();
    EXPECT_EQ(first_on_page(), "000118");
    EXPECT_EQ(row(19).substr(0, 9), "Found: 35");

    const auto spm_after_reading = vb::read_bytes(d().paths().mwork + "/USERS.SPM");

    // Q: the full list at the page the search left
    ASSERT_TRUE(key_list("Q"));
    EXPECT_EQ(row(3), full_page2_row3);
    EXPECT_EQ(row(19).rfind("Number of Messages: ", 0), 0u) << row(19);

    // CP437 letters in either case, names past the list's columns, texts after "/"
    const struct {
        std::string text;
        std::string found_row3_from;
        int found;
    } kSearches[] = {
        {"ren\x90", "Ren\u00e9 Dupont", 1},    // capital E acute finds the small one
        {"CAF\x82", "Ren\u00e9 Dupont", 1},    // in the subject
        {"smith", "Christopher Lo", 1},        // beyond the 14 columns the list shows
        {"/zebra crossing", "Bob Miller", 1},  // in the text only
        {"MILLER", "Bob Miller", 8},           // the private and the deleted one are not
    };
    for (const auto& s : kSearches) {
        SCOPED_TRACE(s.text);
        d().keys("s");
        ASSERT_TRUE(wait("Search for:")) << screen();
        ASSERT_TRUE(key_list(s.text + "\r")) << screen();
        EXPECT_EQ(row(19).substr(0, 7 + std::to_string(s.found).size()),
                  "Found: " + std::to_string(s.found))
            << row(19);
        EXPECT_EQ(row(3).substr(19, s.found_row3_from.size()), s.found_row3_from) << row(3);
        ASSERT_TRUE(key_list("q"));
    }

    // nothing found: a text only in a message text without "/", what the caller may not see,
    // blanks alone
    for (const std::string text : {"zebra", "secret", "deleted", "   "}) {
        SCOPED_TRACE(text);
        d().keys("S");
        ASSERT_TRUE(wait("Search for:")) << screen();
        d().keys(text + "\r");
        ASSERT_TRUE(wait("Not found", 23)) << screen();
        EXPECT_EQ(caller().colour_at(23, 1).fg, 12);
        ASSERT_TRUE(key_list("x"));
        EXPECT_EQ(row(3), full_page2_row3);
    }

    // S with an empty answer inside the found list goes back to the full list too
    d().keys("S");
    ASSERT_TRUE(wait("Search for:"));
    ASSERT_TRUE(key_list("hello\r"));
    EXPECT_EQ(row(19), "Found: 1 of " + std::to_string(visible) + "   Search: hello");
    d().keys("S");
    ASSERT_TRUE(wait("Search for:"));
    ASSERT_TRUE(key_list("\r"));
    EXPECT_EQ(row(3), full_page2_row3);

    // searching moved no pointer
    EXPECT_EQ(vb::read_bytes(d().paths().mwork + "/USERS.SPM"), spm_after_reading);
    d().keys("Q");
    EXPECT_EQ(d().door().wait_exit(15), 0);
    EXPECT_FALSE(std::filesystem::exists(d().paths().node_dir + "/FOUND.MB1"));
}

// ---- linked conferences read in place ----------------------------------------------------

// A linked conference read in place: a name in UTF-8 (its CHRS kludge a subfield) shown in
// CP437 on the list, a search through names and texts, a message opened from the base; then
// the base packed under the caller (its first message gone, the rest moved up): the next
// message opened finds the base changed, and the list is made again from what it now holds.
TEST_F(Visit, ALinkedConferenceIsSearchedAndReadInPlaceAndListedAgainWhenItsBaseIsPacked) {
    vb::Board b = vb::caller_board();
    b.current_conference = 1;
    b.conferences = {vb::Conference{.name = "Start", .messages = numbered({1})},
                     vb::Conference{.name = "Linked"}};
    start(b, "linked_in_place");
    const std::string base = d().paths().mwork + "/area";
    auto jam_message = [](std::string from, std::string subject, std::string text) {
        return varnelle::jam::WriteMessage{
            .from = std::move(from), .to = "All", .subject = std::move(subject), .text = std::move(text)};
    };
    auto utf8 = jam_message("Ren\xC3\xA9 Dupont", "Caf\xC3\xA9 talk", "Bonjour\r");
    utf8.subfields = {{2000, "CHRS: UTF-8 4"}};  // a kludge subfield
    const auto first = jam_message("Mary Jones", "Weekly report", "Nothing new\r");
    const auto second = jam_message("Bob Miller", "Other", "A zebra CROSSING\r");
    varnelle::jam::write_base(base, {first, second, utf8}, 100);
    std::string link = d().paths().header_file(2);
    link.replace(link.size() - 4, 4, ".JAM");
    std::ofstream(link, std::ios::binary) << "area\r\n\r\n\r\n";

    ASSERT_TRUE(key_list(">")) << screen();
    EXPECT_EQ(row(20), "Current Conference: Linked");
    EXPECT_EQ(row(5).substr(0, 6), "000102");
    EXPECT_NE(row(5).find("Ren\u00e9 Dupont"), std::string::npos) << screen();
    EXPECT_NE(row(5).find("Caf\u00e9 talk"), std::string::npos) << screen();

    // by name, then through the texts
    d().keys("S");
    ASSERT_TRUE(wait("Search for:")) << screen();
    ASSERT_TRUE(key_list("dupont\r")) << screen();
    EXPECT_EQ(row(19), "Found: 1 of 3   Search: dupont");
    EXPECT_EQ(row(3).substr(0, 6), "000102");
    d().keys("S");
    ASSERT_TRUE(wait("Search for:")) << screen();
    ASSERT_TRUE(key_list("/zebra\r")) << screen();
    EXPECT_EQ(row(19), "Found: 1 of 3   Search: /zebra");
    EXPECT_EQ(row(3).substr(0, 6), "000101");
    ASSERT_TRUE(key_list("Q"));

    d().keys("R");
    ASSERT_TRUE(wait("Number [100-")) << screen();
    d().keys("101\r");
    ASSERT_TRUE(reading(101, "Linked")) << screen();
    EXPECT_NE(screen().find("A zebra CROSSING"), std::string::npos) << screen();
    ASSERT_TRUE(key_list("Q"));

    // packed: "Other" is 100 now and the UTF-8 one 101, where the list shows "Other"
    varnelle::jam::write_base(base, {second, utf8}, 100);
    d().keys("R");
    ASSERT_TRUE(wait("Number [100-")) << screen();
    d().keys("101\r");
    ASSERT_TRUE(wait("Number of Messages: 2", 19)) << screen();
    ASSERT_TRUE(wait(kPromptRow, 23)) << screen();
    EXPECT_NE(row(3).find("Other"), std::string::npos) << screen();
    EXPECT_EQ(row(4).substr(0, 6), "000101");
    const std::string log = e2e::read_file(d().paths().node_dir + "/VARNELLE.LOG");
    EXPECT_NE(log.find(base + ": changed since the conference was entered"), std::string::npos) << log;
    // and the list made again is read as it stands
    d().keys("R");
    ASSERT_TRUE(wait("Number [100-")) << screen();
    d().keys("100\r");
    ASSERT_TRUE(reading(100, "Linked")) << screen();
    EXPECT_NE(screen().find("A zebra CROSSING"), std::string::npos) << screen();
}

// ">" from a linked conference passes over the empty host conference after it, as from a host
// conference, and "<" comes back past it: each conference is judged by its own files.
TEST_F(Visit, StepsFromALinkedConferencePassOverAnEmptyHostConference) {
    vb::Board b = vb::caller_board();
    b.current_conference = 1;
    b.conferences = {vb::Conference{.name = "Start", .messages = numbered({1})},
                     vb::Conference{.name = "Linked"}, vb::Conference{.name = "Empty"},
                     vb::Conference{.name = "Host", .messages = numbered({1, 2})}};
    start(b, "linked_steps");
    varnelle::jam::write_base(d().paths().mwork + "/area",
                              {varnelle::jam::WriteMessage{.from = "Mary Jones", .to = "All", .subject = "Linked", .text = "T\r"}});
    std::string link = d().paths().header_file(2);
    link.replace(link.size() - 4, 4, ".JAM");
    std::ofstream(link, std::ios::binary) << "area\r\n\r\n\r\n";

    ASSERT_TRUE(key_list(">")) << screen();
    EXPECT_EQ(row(20), "Current Conference: Linked");
    ASSERT_TRUE(key_list(">")) << screen();
    EXPECT_EQ(row(20), "Current Conference: Host");
    ASSERT_TRUE(key_list("<")) << screen();
    EXPECT_EQ(row(20), "Current Conference: Linked");
}

// ---- the help legend -----------------------------------------------------------------------

TEST_F(Visit, TheHelpLegendNamesNewMessagesAndSearchBelowItsFourLines) {
    vb::Board b = vb::caller_board();
    b.conferences = {vb::Conference{.name = "Paged", .messages = vb::numbered_messages(3)}};
    start(b, "legend");
    d().keys("H");
    ASSERT_TRUE(wait("press any key to continue")) << screen();
    int at = 0;
    for (int r = 1; r <= 23; ++r)
        if (row(r) == "LIGHT CYAN = public message") at = r;
    ASSERT_GT(at, 0) << screen();
    const char* kLines[] = {"LIGHT CYAN = public message", " DARK CYAN = private message",
                            "         D = deleted", "         A = attached file",
                            "[N]ew messages, [S]earch"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(row(at + i), kLines[i]) << screen();
    EXPECT_EQ(row(at + 5), "");
}

}  // namespace
