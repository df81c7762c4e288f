// A conference with damaged headers (text fields that fill their width without a NUL) end to
// end: the caller enters it, sees every message listed and reads the damaged one; the
// diagnostics name the conference and the first damaged record once for each scan.
#include <gtest/gtest.h>

#include <string>

#include "board/board_door.h"

namespace vb = varnelle::board;

namespace {

int lines_with(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(DamagedHeader, IsListedAndReadAndToldOncePerScan) {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Main Board"};
    c.messages = vb::numbered_messages(4, 101);
    c.messages[1].subject = std::string(70, 'S');      // 61 bytes stored, no NUL
    c.messages[2].from = "Run On " + std::string(60, 'x');
    b.conferences = {c};
    vb::BoardDoor d(b, "damaged_header");
    ASSERT_TRUE(d.wait_list()) << d.screen().text();
    ASSERT_TRUE(d.door().wait_caller_text("Next Conf:", 15, 23));
    const e2e::VtScreen& s = d.door().caller();
    EXPECT_EQ(s.row(4).substr(51), std::string(28, 'S'));
    EXPECT_EQ(s.row(5).substr(19, 16), "Run On xxxxxxx  ");
    EXPECT_EQ(s.row(6).substr(0, 6), "000104");
    const std::string log_path = d.paths().node_dir + "/VARNELLE.LOG";
    const std::string told = ": conference 1, header record 2 has a text field without its NUL";
    std::string log = e2e::read_file(log_path);
    EXPECT_EQ(lines_with(log, told), 1) << log;
    EXPECT_NE(log.find(d.paths().header_file(1)), std::string::npos) << log;  // the Linux path
    EXPECT_NE(log.find("(2 such headers in this scan)"), std::string::npos) << log;

    // the damaged message reads like any other
    ASSERT_TRUE(d.type("R", "Number [101-104]:")) << d.screen().text();
    d.keys("102\r");
    ASSERT_TRUE(d.door().wait_caller_text("Number  : 102", 15)) << d.door().caller().text();
    ASSERT_TRUE(d.wait(std::string(61, 'S'))) << d.screen().text();
    d.keys("Q");
    ASSERT_TRUE(d.wait_list()) << d.screen().text();

    // ">" with one conference enters it again: a second scan, told once more
    const int clears = d.clears();
    d.keys(">");
    ASSERT_TRUE(d.wait_clears(clears + 2));
    ASSERT_TRUE(d.wait_list()) << d.screen().text();
    log = e2e::read_file(log_path);
    EXPECT_EQ(lines_with(log, told), 2) << log;
}

}  // namespace
