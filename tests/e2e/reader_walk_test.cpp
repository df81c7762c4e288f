// The reader's walk, end to end: the number prompt of "M" and "R", stepping along the list,
// and the last-read pointer it writes into USERS.SPM.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board/board_door.h"

namespace vb = varnelle::board;

namespace {

const std::string kReaderPrompt = "[A]gain, [N]umber, [-] Prev, [+/ENTER] Next, [Q]uit:";
const std::string kInvalid = "That is an invalid message number!";

std::int32_t le32(const std::vector<std::byte>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(b.at(at + static_cast<std::size_t>(i)));
    return static_cast<std::int32_t>(v);
}

// Two conferences, two users: the caller is user 2, whose record for conference 1 is
// record 3 of USERS.SPM (bytes 26 to 38).
vb::Board pointer_board(std::int32_t pointer, int user_record) {
    vb::Board b = vb::caller_board();
    b.drop->user_record_number = user_record;
    b.conferences = {vb::Conference{.name = "Pointers", .messages = vb::numbered_messages(10)},
                     vb::Conference{.name = "Other", .messages = vb::numbered_messages(2)}};
    b.users[0].pointers[1] = vb::Pointer{.last_read = 7, .member = true};
    b.users[1].pointers[1] = vb::Pointer{.last_read = pointer, .member = true};
    b.users[1].pointers[2] = vb::Pointer{.last_read = 1, .member = true};
    return b;
}

class ReaderWalk : public ::testing::Test {
protected:
    void start(const vb::Board& b) {
        door_ = std::make_unique<vb::BoardDoor>(b, "reader_walk");
        ASSERT_TRUE(door_->wait_list()) << door_->screen().text();
        spm_before_ = vb::read_bytes(door_->paths().mwork + "/USERS.SPM");
    }
    // Answers the number prompt (already shown) and waits for the message.
    void answer(const std::string& number, const std::string& shown) {
        ASSERT_TRUE(door_->type(number + "\r", "Number  : " + shown, 3)) << door_->screen().text();
        ASSERT_TRUE(door_->wait(kReaderPrompt)) << door_->screen().text();
    }
    std::vector<std::byte> spm() { return vb::read_bytes(door_->paths().mwork + "/USERS.SPM"); }
    vb::BoardDoor& d() { return *door_; }
    std::unique_ptr<vb::BoardDoor> door_;
    std::vector<std::byte> spm_before_;
};

TEST_F(ReaderWalk, PointerIsComparedWithItsValueAtListTime) {
    start(pointer_board(5, 2));
    const std::size_t rec = 2 * 13;  // user 2, conference 1
    ASSERT_TRUE(d().type("R", "[N]ew, Number [1-10]:"));
    answer("3", "3");
    EXPECT_EQ(spm(), spm_before_);  // 3 is not above 5
    ASSERT_TRUE(d().type("N", "[N]ew, Number [1-10]:"));
    answer("8", "8");
    EXPECT_EQ(le32(spm(), rec), 8);
    ASSERT_TRUE(d().type("N", "[N]ew, Number [1-10]:"));
    answer("6", "6");
    // 6 is above the pointer of list time (5), though below the 8 just written
    auto after = spm();
    EXPECT_EQ(le32(after, rec), 6);
    // the record is written whole at its own place: only its pointer changed
    auto expected = spm_before_;
    for (std::size_t i = 0; i < 4; ++i) expected[rec + i] = after[rec + i];
    EXPECT_EQ(after, expected);
}

TEST_F(ReaderWalk, CallerWithoutUserRecordWritesNoPointer) {
    start(pointer_board(0, 0));
    ASSERT_TRUE(d().type("R", "[N]ew, Number [1-10]:"));
    answer("9", "9");
    ASSERT_TRUE(d().type("+", "Number  : 10", 3));
    EXPECT_EQ(spm(), spm_before_);
}

// A new user: the host has given user 2 no pointer records yet (USERS.SPM ends with user 1's).
// The list shows all as new, reading a message works, and the pointer lands in a record of
// its own at the end of the file, the records before it zeros.
TEST_F(ReaderWalk, ANewUserReadsAMessageAndGetsTheirPointerRecord) {
    vb::Board b = pointer_board(0, 2);
    b.users.resize(1);
    start(b);
    ASSERT_EQ(spm_before_.size(), 2u * 13) << "user 1's two records only";
    ASSERT_TRUE(d().type("R", "[N]ew, Number [1-10]:")) << d().screen().text();
    answer("4", "4");
    const auto after = spm();
    ASSERT_EQ(after.size(), 3u * 13) << "records added up to and including user 2's for conference 1";
    EXPECT_TRUE(std::equal(spm_before_.begin(), spm_before_.end(), after.begin())) << "user 1's records stay";
    EXPECT_EQ(le32(after, 2 * 13), 4);
    for (std::size_t i = 2 * 13 + 4; i < after.size(); ++i) EXPECT_EQ(after[i], std::byte{0}) << "byte " << i;
    d().keys("q");
    ASSERT_TRUE(d().wait_list()) << d().screen().text();
}

// While the caller is at the number prompt, the host changes the rest of the caller's pointer
// record (its flag byte and the bytes before it): the door's pointer write changes its own
// 4 bytes and keeps the host's change.
TEST_F(ReaderWalk, ThePointerWriteKeepsWhatTheHostChangedInTheRecord) {
    start(pointer_board(2, 2));
    const std::size_t rec = 2 * 13;  // user 2, conference 1
    ASSERT_TRUE(d().type("R", "[N]ew, Number [1-10]:"));
    auto host = spm();
    for (std::size_t i = 4; i < 13; ++i) host[rec + i] = std::byte{0x5A};
    e2e::write_file(d().paths().mwork + "/USERS.SPM",
                    std::string(reinterpret_cast<const char*>(host.data()), host.size()));
    answer("9", "9");
    auto expected = host;
    expected[rec] = std::byte{9};
    for (std::size_t i = 1; i < 4; ++i) expected[rec + i] = std::byte{0};
    EXPECT_EQ(spm(), expected);
}

TEST_F(ReaderWalk, NumberPromptAnswers) {
    // message 1 is deleted: the list starts with 2 while the low number stays 1
    vb::Board b = pointer_board(0, 2);
    b.conferences[0].messages[0].flags = vb::kDeleted;
    b.conferences[0].messages[4].flags = vb::kPrivateMsg;  // message 5, to All from Mary Jones
    start(b);
    struct {
        const char* answer;
        const char* shown;  // nullptr: refused
    } const kCases[] = {
        {"n", "2"},         // pointer 0: the first listed message
        {"xyz", "2"},       // no number: the first listed message
        {"1", nullptr},     // the low number, not listed (deleted)
        {"5", nullptr},     // private to someone else
        {"11", nullptr},    // above the high number
        {"-4", nullptr},    // below the low number: the lowest, not listed
        {"7", "7"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(d().type("R", "[N]ew, Number [1-10]:"));
        if (c.shown) {
            answer(c.answer, c.shown);
            d().keys("q");
            ASSERT_TRUE(d().wait_list());
        } else {
            ASSERT_TRUE(d().type(std::string(c.answer) + "\r", kInvalid)) << d().screen().text();
            // the number prompt again; an empty answer leaves to the list
            ASSERT_TRUE(d().wait("[N]ew, Number [1-10]:", 23));
            d().keys("\r");
            ASSERT_TRUE(d().wait_list());
            ASSERT_TRUE(d().wait_row(1, "Number   Date      From            To              Subject"));
        }
    }
}

// Messages 10 to 59: message 40 is list line 31, on page 3.
class ReaderPages : public ReaderWalk {
protected:
    void SetUp() override {
        vb::Board b = vb::caller_board();
        b.conferences = {vb::Conference{.name = "Pages", .messages = vb::numbered_messages(50, 10)}};
        start(b);
    }
};

TEST_F(ReaderPages, MessageCommandMovesTheListToThePageHoldingIt) {
    ASSERT_TRUE(d().type("M", "[N]ew, Number [10-59]:"));
    d().keys("40\r");
    ASSERT_TRUE(d().wait("000040", 3)) << d().screen().text();
    ASSERT_TRUE(d().wait_list());
}

TEST_F(ReaderPages, ReadOpensTheMessageAndQuitShowsItsPage) {
    ASSERT_TRUE(d().type("R", "[N]ew, Number [10-59]:"));
    answer("40", "40");
    d().keys("Q");
    ASSERT_TRUE(d().wait("000040", 3)) << d().screen().text();
    ASSERT_TRUE(d().wait_list());
}

TEST_F(ReaderPages, StepsAlongTheListAndLeavesAtEitherEnd) {
    ASSERT_TRUE(d().type("R", "[N]ew, Number [10-59]:"));
    answer("58", "58");
    ASSERT_TRUE(d().type("+", "Number  : 59", 3));
    ASSERT_TRUE(d().wait(kReaderPrompt));
    // past the last line: the list on its last page (lines 46 to 50)
    d().keys("\r");
    ASSERT_TRUE(d().wait("000055", 3)) << d().screen().text();
    ASSERT_TRUE(d().wait_list());

    ASSERT_TRUE(d().type("R", "[N]ew, Number [10-59]:"));
    answer("11", "11");
    ASSERT_TRUE(d().type("-", "Number  : 10", 3));
    ASSERT_TRUE(d().wait(kReaderPrompt));
    d().keys("-");
    // before the first line: page 1
    ASSERT_TRUE(d().wait("000010", 3)) << d().screen().text();
    ASSERT_TRUE(d().wait_list());
}

}  // namespace
