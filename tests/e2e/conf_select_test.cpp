// Conference and network selection, end to end: the checks on a chosen conference with their
// messages, accepting one, the network menu and the listings with their More prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "board/board_door.h"

namespace vb = varnelle::board;

namespace {

// The 7 is the number of conferences in conf_board(), so adding or removing one there changes this
// text too.
const std::string kPrompt7 = "[A]ll, [N]etwork, Number [1-7]:";

// The caller (level 60, user 2) is in conference 1.
vb::Board conf_board() {
    vb::Board b = vb::caller_board();
    // A conference's networks count from 1 in this list, so Net Conf's {1, 3} means AlphaNet and
    // GammaNet. The menu puts Local first, which makes each of its numbers one higher: AlphaNet is
    // answered with 2.
    b.networks = {"AlphaNet", "BetaNet", "GammaNet"};
    // The position is the conference number the tests type. Conference 2 fails on both level (70
    // against 60) and emptiness, 3 and 4 differ in the caller's membership, 5 alone is networked,
    // and 7 is open but has no messages.
    b.conferences = {
        vb::Conference{.name = "General", .messages = vb::numbered_messages(3)},
        vb::Conference{.name = "Too High", .required_level = 70},  // and empty
        vb::Conference{.name = "Private Club", .is_private = true, .messages = vb::numbered_messages(2)},
        vb::Conference{.name = "Members", .is_private = true, .messages = vb::numbered_messages(4)},
        vb::Conference{.name = "Net Conf", .networks = {1, 3}, .networked = true, .aliases = true,
                       .messages = vb::numbered_messages(2)},
        vb::Conference{.name = "Local Chat", .messages = vb::numbered_messages(2)},
        vb::Conference{.name = "Empty"},
    };
    // Users are indexed from 0, so users[1] is user 2, while pointers goes by conference number.
    // The membership opens Members (4) and leaves Private Club (3) refused.
    b.users[1].pointers[4] = vb::Pointer{.member = true};
    return b;
}

// The door is held by pointer because each test picks its board in its own body. start() has to
// come first: until then door_ is null, and answer() and d() both dereference it.
class ConfSelect : public ::testing::Test {
protected:
    void start(const vb::Board& b) {
        door_ = std::make_unique<vb::BoardDoor>(b, "conf_select");
        ASSERT_TRUE(door_->wait_list()) << door_->screen().text();
    }
    // At the conference prompt, answers and waits for `text`.
    void answer(const std::string& a, const std::string& text) {
        ASSERT_TRUE(door_->type(a, text)) << door_->screen().text();
    }
    vb::BoardDoor& d() { return *door_; }
    std::unique_ptr<vb::BoardDoor> door_;
};

TEST_F(ConfSelect, RefusalsInTheirOrderThenBackToTheList) {
    start(conf_board());
    answer("C", kPrompt7);
    // Conference 3 has messages and 7 is not private, so each can be refused for one reason only.
    // Conference 2 has two reasons, which is what shows the order of the checks.
    struct {
        const char* answer;
        const char* refusal;
    } const kCases[] = {
        {"2\r", "Your security level is too low for this conference!"},  // also empty: one message
        {"7\r", "Conference #7 is empty!"},
        {"3\r", "Conference #3 is private!"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.answer);
        d().keys(c.answer);
        // the refusal, a blank line and the prompt again
        ASSERT_TRUE(d().wait_row(21, c.refusal)) << d().screen().text();
        // Waiting for the prompt keeps the next number from being typed before the door asks for
        // it.
        ASSERT_TRUE(d().wait(kPrompt7, 23));
    }
    // The refusal for emptiness would begin with this text, so its absence shows that the checks
    // stopped at the level.
    EXPECT_EQ(d().screen().text().find("Conference #2"), std::string::npos);
    // out of range: asked again without a message
    for (const char* a : {"8", "-3"}) {
        d().keys(std::string(a) + "\r");
        ASSERT_TRUE(d().wait_row(21, kPrompt7 + " " + a, 3)) << d().screen().text();
        ASSERT_TRUE(d().wait_row(23, kPrompt7));
        EXPECT_EQ(d().row(22), "");
    }
    // Taken just before the 0, so the comparison below covers leaving the prompt without a choice.
    auto door_record = vb::read_bytes(d().paths().door_record);
    d().keys("0\r");
    ASSERT_TRUE(d().wait_list());
    EXPECT_EQ(d().row(20), "Current Conference: General");
    EXPECT_EQ(vb::read_bytes(d().paths().door_record), door_record);
}

TEST_F(ConfSelect, AcceptWritesTheDoorRecordAndEntersTheConference) {
    start(conf_board());
    auto before = vb::read_bytes(d().paths().door_record);
    // Without this check the later one, that the file is gone, would also pass if it had never
    // been there.
    ASSERT_TRUE(std::filesystem::exists(d().paths().node_dir + "/M0001.MB1"));
    answer("c", kPrompt7);
    d().keys("4\r");
    ASSERT_TRUE(d().wait("Current Conference: Members", 20)) << d().screen().text();
    ASSERT_TRUE(d().wait_list());
    auto after = vb::read_bytes(d().paths().door_record);
    // The whole earlier record is the expectation with two bytes replaced, so a change anywhere
    // else in it fails the test. Conference 4 is expected as 04 00 at offsets 4 and 5.
    auto expected = before;
    expected[4] = std::byte{4};
    expected[5] = std::byte{0};
    EXPECT_EQ(after, expected);
    EXPECT_FALSE(std::filesystem::exists(d().paths().node_dir + "/M0001.MB1"));
    EXPECT_TRUE(std::filesystem::exists(d().paths().node_dir + "/M0004.MB1"));
}

TEST_F(ConfSelect, NetworkMenuAndTheListingsOfANetwork) {
    start(conf_board());
    answer("C", kPrompt7);
    d().keys("n\r");
    // The bottom row is waited for first; the rows above it are read only once the menu has
    // scrolled into place.
    ASSERT_TRUE(d().wait_row(23, "Please select a network:")) << d().screen().text();
    EXPECT_EQ(d().row(16), "List of available networks:");
    EXPECT_EQ(d().row(17), "");
    EXPECT_EQ(d().row(18), " 1 - Local");
    EXPECT_EQ(d().row(19), " 2 - AlphaNet");
    EXPECT_EQ(d().row(20), " 3 - BetaNet");
    EXPECT_EQ(d().row(21), " 4 - GammaNet");
    EXPECT_EQ(d().row(22), "");

    d().keys("2\r");  // AlphaNet: only the networked conference in it
    ASSERT_TRUE(d().wait_row(21, "   5 - Net Conf <AlphaNet, GammaNet> <Alias>")) << d().screen().text();
    ASSERT_TRUE(d().wait_row(23, kPrompt7));
    EXPECT_EQ(d().row(20), "");
    EXPECT_EQ(d().row(19), "Please select a network: 2");

    d().keys("N\r");
    ASSERT_TRUE(d().wait_row(23, "Please select a network:")) << d().screen().text();
    d().keys("1\r");  // the local conferences, those the caller may enter, empty ones too
    // Of the seven, 2 is above the caller's level, 3 is closed to a non-member and 5 is networked,
    // which leaves 1, 4, 6 and 7 on rows 18 to 21.
    ASSERT_TRUE(d().wait_row(21, "   7 - Empty")) << d().screen().text();
    ASSERT_TRUE(d().wait_row(23, kPrompt7)) << d().screen().text();
    EXPECT_EQ(d().row(18), "   1 - General");
    EXPECT_EQ(d().row(19), "   4 - Members");
    EXPECT_EQ(d().row(20), "   6 - Local Chat");

    d().keys("N\r");
    ASSERT_TRUE(d().wait_row(23, "Please select a network:")) << d().screen().text();
    // The menu ends at 4, so 5 is the first number past it. Unlike the conference prompt, which
    // asks again, this one gives up the selection.
    d().keys("5\r");  // out of range with three networks: the list screen
    ASSERT_TRUE(d().wait_list()) << d().screen().text();
}

TEST_F(ConfSelect, ListingOfAllConferences) {
    start(conf_board());
    answer("C", kPrompt7);
    d().keys("a\r");
    ASSERT_TRUE(d().wait("   7 - Empty")) << d().screen().text();
    // The rows below are fixed only when the prompt has reached row 23, since lines still to come
    // would scroll them.
    ASSERT_TRUE(d().wait(kPrompt7, 23));
    EXPECT_EQ(d().row(17), "   1 - General");
    EXPECT_EQ(d().row(18), "   4 - Members");
    EXPECT_EQ(d().row(19), "   5 - Net Conf <AlphaNet, GammaNet> <Alias>");
    EXPECT_EQ(d().row(20), "   6 - Local Chat");
    EXPECT_EQ(d().row(21), "   7 - Empty");
}

TEST(ConfSelectMenu, ElevenNetworksPutTheirLastNumbersWithoutABlank) {
    vb::Board b = conf_board();
    b.networks.clear();
    // With Local in front, eleven networks make twelve entries on rows 10 to 21, entry n on row 9
    // + n. Numbers are set in two columns, so 9 keeps a leading blank and 10 does not.
    for (int i = 1; i <= 11; ++i) b.networks.push_back("Net" + std::to_string(i));
    vb::BoardDoor d(b, "conf_menu");
    ASSERT_TRUE(d.wait_list());
    ASSERT_TRUE(d.type("C", kPrompt7));
    d.keys("N\r");
    ASSERT_TRUE(d.wait_row(23, "Please select a network:")) << d.screen().text();
    EXPECT_EQ(d.row(10), " 1 - Local");
    EXPECT_EQ(d.row(11), " 2 - Net1");
    EXPECT_EQ(d.row(18), " 9 - Net8");
    EXPECT_EQ(d.row(19), "10 - Net9");
    EXPECT_EQ(d.row(20), "11 - Net10");
    EXPECT_EQ(d.row(21), "12 - Net11");
}

TEST(ConfSelectMore, MorePromptAfter22LinesAndItsErasure) {
    vb::Board b = vb::caller_board();
    // One message each and no restriction, so all 25 are listed and number n is "Conf n".
    for (int i = 1; i <= 25; ++i)
        b.conferences.push_back(vb::Conference{.name = "Conf " + std::to_string(i), .messages = vb::numbered_messages(1)});
    vb::BoardDoor d(b, "conf_more");
    ASSERT_TRUE(d.wait_list());
    const std::string prompt = "[A]ll, [N]etwork, Number [1-25]:";
    ASSERT_TRUE(d.type("C", prompt));
    d.keys("A\r");
    ASSERT_TRUE(d.wait("More <Y/n>?", 23)) << d.screen().text();
    EXPECT_EQ(d.row(22), "  22 - Conf 22");
    // any answer but N goes on where the prompt stood
    d.keys("y");
    ASSERT_TRUE(d.wait_row(23, prompt)) << d.screen().text();
    // Conf 23 directly under Conf 22 shows that the listing took over the prompt's line and left
    // no gap.
    EXPECT_EQ(d.row(21), "  25 - Conf 25");
    EXPECT_EQ(d.row(19), "  23 - Conf 23");
    EXPECT_EQ(d.row(18), "  22 - Conf 22");
    EXPECT_EQ(d.screen().text().find("More <Y/n>?"), std::string::npos);

    // "n" ends the listing at the conference prompt
    d.keys("a\r");
    ASSERT_TRUE(d.wait("More <Y/n>?", 23));
    d.keys("n");
    ASSERT_TRUE(d.wait_row(23, prompt)) << d.screen().text();
    // The second listing's 22 lines have pushed the first one's Conf 23 off the screen, so finding
    // it here would mean the listing went on after the "n".
    EXPECT_EQ(d.screen().text().find("23 - Conf 23"), std::string::npos);
}

}  // namespace
