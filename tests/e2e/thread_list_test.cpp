// The thread list, end to end: threads by exact subject, seventeen to a page, reading along a
// thread and the way back through the thread list to the list screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/board_door.h"

namespace vb = varnelle::board;

namespace {

const std::string kReaderPrompt = "[A]gain, [N]umber, [-] Prev, [+/ENTER] Next, [Q]uit:";
const std::string kHeading = " Nr Thread                                   Msgs";

vb::Board thread_board(const std::vector<std::string>& subjects) {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Threads"};
    for (std::size_t i = 0; i < subjects.size(); ++i)
        c.messages.push_back(vb::Message{.number = static_cast<std::int32_t>(i + 1), .from = "Mary Jones",
                                         .to = "All", .subject = subjects[i],
                                         .text = vb::text_of_lines({"Body " + std::to_string(i + 1)})});
    b.conferences = {c};
    return b;
}

std::string thread_row(int nr, const std::string& subject, int count) {
    char nr_text[16], count_text[16];
    std::snprintf(nr_text, sizeof nr_text, "%3d", nr);
    std::snprintf(count_text, sizeof count_text, "%4d", count);
    return vb::row_of({{1, nr_text}, {5, subject}, {46, count_text}});
}

class ThreadList : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& subjects) {
        door_ = std::make_unique<vb::BoardDoor>(thread_board(subjects), "thread_list");
        ASSERT_TRUE(door_->wait_list()) << door_->screen().text();
        ASSERT_TRUE(door_->type("T", "[Q]uit, Number [1-" + std::to_string(count_threads(subjects)) + "]:", 23))
            << door_->screen().text();
        ASSERT_EQ(door_->row(1), kHeading);
    }
    static std::size_t count_threads(const std::vector<std::string>& subjects) {
        std::vector<std::string> seen;
        for (const auto& s : subjects) {
            std::string key = s.substr(0, 40);
            if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
        }
        return seen.size();
    }
    // Chooses a thread and waits for the message it opens.
    void choose(const std::string& nr, int message) {
        ASSERT_TRUE(door_->type(nr + "\r", "Number  : " + std::to_string(message), 3)) << door_->screen().text();
        ASSERT_TRUE(door_->wait(kReaderPrompt, 0));
    }
    void next(int message) {
        ASSERT_TRUE(door_->type("+", "Number  : " + std::to_string(message), 3)) << door_->screen().text();
        ASSERT_TRUE(door_->wait(kReaderPrompt, 0));
    }
    bool wait_thread_row(int row, const std::string& text) { return door_->wait_row(row, text); }
    vb::BoardDoor& d() { return *door_; }
    std::unique_ptr<vb::BoardDoor> door_;
};

TEST_F(ThreadList, ThreadsByExactSubjectAndReadingAlongOne) {
    start({"Hello", "Hello", "hello", "Re: Hello"});
    EXPECT_EQ(d().row(3), thread_row(1, "Hello", 2));
    EXPECT_EQ(d().row(4), thread_row(2, "hello", 1));
    EXPECT_EQ(d().row(5), thread_row(3, "Re: Hello", 1));
    EXPECT_EQ(d().row(6), "");
    EXPECT_EQ(d().row(21), "Current Conference: Threads");
    EXPECT_EQ(d().row(22).rfind("You have been on ", 0), 0u) << d().row(22);

    choose("1", 1);
    next(2);
    // no further message of the thread: back to the thread list
    d().keys("+");
    ASSERT_TRUE(d().wait(kHeading, 1)) << d().screen().text();
    ASSERT_TRUE(d().wait("[Q]uit, Number [1-3]:", 23));

    choose("2", 3);
    // "Q" from the reader: the thread list; "Q" there: the list screen
    d().keys("Q");
    ASSERT_TRUE(d().wait("[Q]uit, Number [1-3]:", 23)) << d().screen().text();
    EXPECT_EQ(d().row(1), kHeading);
    d().keys("q\r");
    ASSERT_TRUE(d().wait_list()) << d().screen().text();
    EXPECT_EQ(d().row(1), "Number   Date      From            To              Subject");
}

TEST_F(ThreadList, SubjectsAgreeingIn28CharactersAreReadAlongTogether) {
    const std::string common = "abcdefghijklmnopqrstuvwxyz01";  // 28 characters
    start({common + "AAA", "Something else", common + "BBB"});
    EXPECT_EQ(d().row(3), thread_row(1, common + "AAA", 1));
    EXPECT_EQ(d().row(5), thread_row(3, common + "BBB", 1));
    choose("3", 1);  // walks from the start of the list: message 1 is in it too
    next(3);
    d().keys("+");
    ASSERT_TRUE(d().wait(kHeading, 1)) << d().screen().text();
}

TEST_F(ThreadList, ThirtyFiveThreadsOnThreePagesAndThePageSurvivesTheReader) {
    std::vector<std::string> subjects;
    for (int i = 1; i <= 35; ++i) subjects.push_back("Topic " + std::to_string(100 + i));
    start(subjects);
    EXPECT_EQ(d().row(3), thread_row(1, "Topic 101", 1));
    EXPECT_EQ(d().row(19), thread_row(17, "Topic 117", 1));
    std::string rule;
    for (int i = 0; i < 49; ++i) rule += "\u2500";  // character 196 as the console draws it
    EXPECT_EQ(d().row(20), rule);

    d().keys("+\r");
    ASSERT_TRUE(wait_thread_row(3, thread_row(18, "Topic 118", 1))) << d().screen().text();
    d().keys("\r");  // ENTER is "+"
    ASSERT_TRUE(wait_thread_row(3, thread_row(35, "Topic 135", 1))) << d().screen().text();
    EXPECT_EQ(d().row(4), "");
    d().keys("+\r");
    ASSERT_TRUE(wait_thread_row(3, thread_row(1, "Topic 101", 1)));
    d().keys("-\r");
    ASSERT_TRUE(wait_thread_row(3, thread_row(35, "Topic 135", 1)));
    d().keys("-\r");
    ASSERT_TRUE(wait_thread_row(3, thread_row(18, "Topic 118", 1)));

    // numbers that choose nothing draw the same page again
    for (const char* a : {"36", "0", "x"}) {
        int before = d().clears();
        d().keys(std::string(a) + "\r");
        ASSERT_TRUE(d().wait_clears(before + 1)) << a;
        ASSERT_TRUE(d().wait("[Q]uit, Number [1-35]:", 23));
        EXPECT_EQ(d().row(3), thread_row(18, "Topic 118", 1)) << a;
    }

    choose("20", 20);
    d().keys("q");
    ASSERT_TRUE(wait_thread_row(3, thread_row(18, "Topic 118", 1))) << d().screen().text();
}

}  // namespace

namespace {

// More messages with one subject than the 16-bit count holds: the count stops at 32,767.
TEST(ThreadListCount, SaturatesAt32767) {
    vb::Board b = vb::caller_board();
    b.conferences = {vb::Conference{.name = "Crowd", .messages = vb::numbered_messages(32768, 1, "Same")}};
    vb::BoardDoor d(b, "thread_count");
    ASSERT_TRUE(d.wait("Next Conf:", 23, 60)) << d.screen().text();
    ASSERT_TRUE(d.type("T", "[Q]uit, Number [1-1]:", 23)) << d.screen().text();
    EXPECT_EQ(d.row(3), thread_row(1, "Same", 32767));
}

}  // namespace
