// The caller's terminal as today's callers have it, end to end: terminals of 24, 25 and 40 rows
// show the same screens in their top 24 rows; message fields and texts that hold terminal
// controls neither retitle the terminal nor make it answer; keys typed ahead in the reader and
// the thread list leave the screen the slow caller sees.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "board/board_door.h"
#include "harness/delay_relay.h"

namespace vb = varnelle::board;

namespace {

// The caller's whole screen, row by row.
std::vector<std::string> rows_of(const e2e::VtScreen& s, int rows) {
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) out.push_back(s.row(r));
    return out;
}

// Conference 1 with 20 messages in five threads, message 1 long enough for a more prompt; 25
// conferences in all (the listing has a more prompt) on two networks.
vb::Board visit_board() {
    vb::Board b = vb::caller_board();
    b.networks = {"AlphaNet", "BetaNet"};
    vb::Conference main{.name = "Main Board"};
    for (int i = 1; i <= 20; ++i) {
        std::vector<std::string> lines;
        const int count = i == 1 ? 30 : 3;
        for (int l = 1; l <= count; ++l)
            lines.push_back("Line " + std::to_string(l) + " of message " + std::to_string(i));
        main.messages.push_back(vb::Message{.number = i,
                                            .from = "Mary Jones",
                                            .to = "All",
                                            .subject = "Topic " + std::to_string(i % 5),
                                            .text = vb::text_of_lines(lines)});
    }
    b.conferences = {main};
    for (int i = 2; i <= 25; ++i)
        b.conferences.push_back(vb::Conference{.name = "Conf " + std::to_string(i),
                                               .networks = {1},
                                               .networked = true,
                                               .messages = vb::numbered_messages(1)});
    return b;
}

// One caller's visit through every screen; the caller's screen at each of them.
std::map<std::string, std::vector<std::string>> visit(int caller_rows) {
    vb::BoardDoor d(visit_board(), "tall-" + std::to_string(caller_rows), {}, caller_rows);
    e2e::DoorProcess& door = d.door();
    std::map<std::string, std::vector<std::string>> screens;
    // Keys, then the marker (plain bytes of the prompt, the last thing a screen sends) among
    // the bytes that came after them.
    const auto step = [&](const std::string& name, const std::string& keys,
                          const std::string& marker) {
        const std::size_t from = door.caller_bytes().size();
        door.send_caller(keys);
        const bool seen = door.wait_caller(
            [&](const e2e::VtScreen&) {
                return door.caller_bytes().find(marker, from) != std::string::npos;
            },
            20);
        EXPECT_TRUE(seen) << caller_rows << " rows, " << name << "\n" << door.caller().text();
        screens[name] = rows_of(door.caller(), caller_rows);
    };
    step("list page", "", " Next Conf: ");
    step("help legend", "H", "press any key to continue");
    step("list page again", "x", " Next Conf: ");
    step("number prompt", "R", "ew, Number ");
    step("reader, more prompt", "1\r", " for more? ");
    step("reader, its prompt", "\r", "uit: ");
    step("list after the reader", "Q", " Next Conf: ");
    step("thread list", "T", "uit, Number ");
    step("list after the threads", "Q\r", " Next Conf: ");
    step("conference prompt", "C", "etwork, Number ");
    step("listing, more prompt", "A\r", "More <Y/n>? ");
    step("listing, its end", "y", "etwork, Number ");
    step("network menu", "N\r", "Please select a network: ");
    step("list after the menu", "9\r", " Next Conf: ");
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(15), 0) << caller_rows << " rows";
    // the way out gave the terminal its whole screen back
    EXPECT_NE(door.caller_bytes().rfind("\x1b[r"), std::string::npos) << caller_rows << " rows";
    return screens;
}

TEST(TallTerminal, ShowsWhatA24RowTerminalShowsInItsTop24Rows) {
    const auto reference = visit(24);
    ASSERT_EQ(reference.size(), 14u);
    for (const int rows : {25, 40}) {
        const auto screens = visit(rows);
        for (const auto& [name, expected] : reference) {
            const auto it = screens.find(name);
            ASSERT_NE(it, screens.end()) << name;
            const std::vector<std::string>& got = it->second;
            for (int r = 1; r <= 24; ++r)
                EXPECT_EQ(got[r - 1], expected[r - 1])
                    << rows << " rows, " << name << ", row " << r;
            for (int r = 25; r <= rows; ++r)
                EXPECT_EQ(got[r - 1], "") << rows << " rows, " << name << ", row " << r;
        }
    }
}

// A caller without ANSI gets no scrolling region at all.
TEST(TallTerminal, ACallerWithoutAnsiGetsNoScrollingRegion) {
    vb::Board b = visit_board();
    b.drop->ansi = false;
    e2e::DoorOptions o;
    const vb::BoardPaths paths = vb::write_board(e2e::make_temp_dir("tall-plain") + "/board", b);
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {paths.config};
    o.cwd = paths.node_dir;
    o.env = paths.env;
    o.env["PORTICO_CHARSET"] = "cp437";
    o.caller_answers_ansi = false;
    e2e::DoorProcess door(o);
    ASSERT_TRUE(door.wait_caller_text("Next Conf:", 30)) << door.caller().text();
    door.send_caller("Q");
    EXPECT_EQ(door.wait_exit(15), 0);
    // after the probe's questions, not one escape
    const std::string& bytes = door.caller_bytes();
    const std::size_t probe_end = bytes.rfind("\x1b[6n");
    ASSERT_NE(probe_end, std::string::npos);
    EXPECT_EQ(bytes.find('\x1b', probe_end + 1), std::string::npos) << bytes;
}

// ---- message fields and texts that hold terminal controls

TEST(MessageControls, NeitherRetitleTheCallersTerminalNorMakeItAnswer) {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Main Board"};
    c.messages = {vb::Message{.number = 1,
                              .from = "Mallory\x1b[2J",
                              .to = "All",
                              .subject = "Hi\x1b]0;owned\x07there",
                              .text = vb::text_of_lines({"Before\x1b[6nAfter",
                                                         "\x1b]52;c;ZXZpbA==\x07"
                                                         "clip",
                                                         "\x1b[1;33mbright\x1b[0m"})}};
    b.conferences = {c};
    vb::BoardDoor d(b, "message-controls");
    e2e::DoorProcess& door = d.door();
    ASSERT_TRUE(door.wait_caller_text("Next Conf:", 15, 23)) << door.caller().text();
    EXPECT_EQ(door.caller().row(3), vb::row_of({{1, "000001"},
                                                {10, "01-01-96"},
                                                {20, "Mallory?[2J"},
                                                {36, "All"},
                                                {52, "Hi?]0;owned?there"}}));
    door.send_caller("R1\r");
    ASSERT_TRUE(door.wait_caller_text("uit:", 15)) << door.caller().text();
    EXPECT_EQ(door.caller().row(9), "BeforeAfter");
    EXPECT_EQ(door.caller().row(10), "clip");
    EXPECT_EQ(door.caller().row(11), "bright");
    EXPECT_EQ(door.caller().colour_at(11, 1).fg, 14) << "colours pass";
    EXPECT_NE(door.caller().text().find("Subject : Hi?]0;owned?there"), std::string::npos)
        << door.caller().text();
    door.send_caller("QT");
    ASSERT_TRUE(door.wait_caller_text("Hi?]0;owned?there", 15, 3)) << door.caller().text();
    door.send_caller("Q\rQ");
    EXPECT_EQ(door.wait_exit(15), 0);
    // After the probe's questions the terminal got no string control and no request at all;
    // the door typed nothing it did not mean (the visit went as keyed).
    const std::string& bytes = door.caller_bytes();
    const std::size_t after_probe = bytes.find(
        "\x1b"
        "7\x1b[1;24r");
    ASSERT_NE(after_probe, std::string::npos);
    for (const char* control : {"\x1b]", "\x1b[6n"})
        EXPECT_EQ(bytes.find(control, after_probe), std::string::npos) << "control " << control + 1;
}

// ---- keys typed ahead

// Conference 1: messages 1 and 2 of a page each, message 3 of three pages, message 4 of one,
// in 40 threads (messages 5 to 40 each a thread of its own).
vb::Board typed_ahead_board() {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Main Board"};
    for (int i = 1; i <= 40; ++i) {
        std::vector<std::string> lines;
        for (int l = 1; l <= (i == 3 ? 40 : 2); ++l)
            lines.push_back("Line " + std::to_string(l) + " of " + std::to_string(i));
        c.messages.push_back(vb::Message{.number = i,
                                         .from = "Mary Jones",
                                         .to = "All",
                                         .subject = "Thread " + std::to_string(i),
                                         .text = vb::text_of_lines(lines)});
    }
    b.conferences = {c};
    return b;
}

// The caller's screen after `keys`, typed all at once (`at_once`) or one answer at a time,
// each after the prompt it answers (its plain bytes `marker`) came; and the clear screens it
// took.
struct Typed {
    std::vector<std::string> rows;
    int clears = 0;
    bool more_prompt_sent = false;
};
// Typed at once, the keys are done when the screen is `slow_rows` (the screen typed slowly).
Typed after_keys(const std::vector<std::pair<std::string, std::string>>& answers,
                 const std::string& tag, const std::vector<std::string>* slow_rows = nullptr) {
    const bool at_once = slow_rows != nullptr;
    vb::BoardDoor d(typed_ahead_board(), tag);
    e2e::DoorProcess& door = d.door();
    EXPECT_TRUE(door.wait_caller_text("Next Conf:", 15, 23)) << door.caller().text();
    const std::size_t from = door.caller_bytes().size();
    const int clears = d.clears();
    const auto wait_marker = [&](const std::string& marker, std::size_t after) {
        return door.wait_caller(
            [&](const e2e::VtScreen&) {
                return door.caller_bytes().find(marker, after) != std::string::npos;
            },
            15);
    };
    if (at_once) {
        std::string all;
        for (const auto& a : answers) all += a.first;
        door.send_caller(all);
        const bool same = door.wait_caller(
            [&](const e2e::VtScreen& screen) {
                for (int r = 1; r <= 24; ++r)
                    if (screen.row(r) != (*slow_rows)[r - 1]) return false;
                return true;
            },
            15);
        EXPECT_TRUE(same) << tag << "\n" << door.caller().text();
    } else {
        for (const auto& [keys, marker] : answers) {
            const std::size_t before = door.caller_bytes().size();
            door.send_caller(keys);
            EXPECT_TRUE(wait_marker(marker, before)) << tag << " " << keys << "\n"
                                                     << door.caller().text();
        }
    }
    Typed t{.rows = rows_of(door.caller(), 25),
            .clears = d.clears() - clears,
            .more_prompt_sent = door.caller_bytes().find(" for more? ", from) != std::string::npos};
    door.send_caller("Q");
    return t;
}

TEST(TypedAhead, ScreensTheKeysReplaceAreNotDrawnAndTheLastIsTheSame) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> answers;  // keys and the prompt they bring
        int clears_at_once;  // screens cleared with the keys typed at once
        bool more_prompt_at_once;
    } const kCases[] = {
        // messages 1 and 2 are never drawn: the "+" for each waits already
        {"reader",
         {{"R", "ew, Number "},
          {"1\r", "uit: "},
          {"+", "uit: "},
          {"+", " for more? "},
          {"\r", " for more? "},
          {"\r", "uit: "}},
         1,
         false},
        // the more prompts of message 3 are not drawn, and neither is message 4: messages 3 and 5
        {"more prompt",
         {{"R", "ew, Number "},
          {"3\r", " for more? "},
          {"\r", " for more? "},
          {"\r", "uit: "},
          {"+", "uit: "},
          {"+", "uit: "}},
         2,
         false},
        // thread pages 1 and 2 are not drawn
        {"thread list",
         {{"T", "uit, Number "}, {"+\r", "uit, Number "}, {"+\r", "uit, Number "}},
         1,
         false},
        // from the thread list into the reader and on: thread 1's message is shown
        {"thread list to the reader", {{"T", "uit, Number "}, {"1\r", "uit: "}}, 1, false},
    };
    for (const Case& c : kCases) {
        const Typed slow = after_keys(c.answers, std::string("typed-slow-") + c.name);
        const Typed fast = after_keys(c.answers, std::string("typed-fast-") + c.name, &slow.rows);
        EXPECT_EQ(fast.clears, c.clears_at_once) << c.name;
        EXPECT_EQ(fast.more_prompt_sent, c.more_prompt_at_once) << c.name;
        EXPECT_GT(slow.clears, fast.clears) << c.name;
    }
}

// ---- the probe's round trips

// The door's start up to its first page over a link that holds every byte 50 ms each way, with
// the character set asked for or set: the round trips the door waited for on the way.
int round_trips_to_first_page(const char* charset, bool utf8_terminal) {
    vb::Board b = vb::caller_board();
    b.conferences = {vb::Conference{.name = "Main Board", .messages = vb::numbered_messages(3)}};
    const vb::BoardPaths paths = vb::write_board(e2e::make_temp_dir("round-trips") + "/board", b);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    e2e::DoorOptions o;
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {paths.config};
    o.cwd = paths.node_dir;
    o.env = paths.env;
    o.env["PORTICO_CHARSET"] = charset;
    o.link = e2e::CallerLink::kInherited;
    o.inherit_fd = sv[1];
    e2e::DoorProcess door(o);
    ::close(sv[1]);
    e2e::VtScreen terminal(24, 80, !utf8_terminal);
    terminal.set_answer_queries(true);
    e2e::DelayRelay relay(sv[0], 0.05, [&](std::string_view bytes) {
        terminal.feed(bytes);
        return terminal.take_output();
    });
    const bool page = relay.run_until(
        [&] { return terminal.row(23).find("Next Conf:") != std::string::npos; }, 30);
    EXPECT_TRUE(page) << charset << "\n" << terminal.text();
    const int round_trips = relay.round_trips();
    relay.send_to_door("Q");
    relay.run_until([] { return false; }, 0.2);  // hands the key over; the door then ends
    EXPECT_EQ(door.wait_exit(15), 0) << charset;
    ::close(sv[0]);
    return round_trips;
}

TEST(ProbeRoundTrips, TheCharacterSetQuestionCostsNoRoundTripOfItsOwn) {
    struct Case {
        const char* charset;
        bool utf8_terminal;
    } const kCases[] = {{"cp437", false}, {"auto", false}, {"auto", true}};
    for (const Case& c : kCases)
        EXPECT_EQ(round_trips_to_first_page(c.charset, c.utf8_terminal), 1)
            << c.charset << (c.utf8_terminal ? ", UTF-8 terminal" : ", CP437 terminal");
}

}  // namespace
