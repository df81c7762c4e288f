// A caller's flood end to end: 2 MB of keys that no prompt takes as a command, typed at the
// list prompt as fast as the line carries them, then "R": the door answers it with the number
// prompt, and the screen is the one the list prompt shows without the flood.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "board/board_door.h"
#include "kit_visit_fixture.h"

namespace vb = varnelle::board;

namespace {

constexpr std::size_t kFloodBytes = 2 * 1024 * 1024;
// Seconds from the flood's end to the answer; far above what the door needs, so that a loaded
// machine or a sanitizer build cannot fail it, and far below what queued redraws would take.
constexpr double kAnswerBound = 20;

const std::string kPromptRow = "[-] Prev Page, [+/ENTER] Next Page, [<] Prev Conf, [>] Next Conf:";

// Bytes that at the list prompt are either ignored (control bytes, codes 128 and above) or
// redraw the same page (printable keys that are no command): every byte but the command
// letters, the page keys, ENTER, backspace and ESC. A fixed pseudo-random sequence.
std::string junk(std::size_t size) {
    const std::string commands = "CcMmRrTtHhQqGgNnSs<>+-";
    std::string out;
    out.reserve(size);
    std::uint32_t x = 12345;
    while (out.size() < size) {
        x = x * 1103515245U + 12345U;
        const auto b = static_cast<unsigned char>(x >> 16);
        if (b == '\r' || b == '\b' || b == 127 || b == 27 || commands.find(static_cast<char>(b)) != std::string::npos)
            continue;
        out += static_cast<char>(b);
    }
    return out;
}

TEST(Flood, RealCommandAnsweredAfterTwoMegabytesOfJunk) {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Main Board"};
    c.messages = vb::numbered_messages(40);
    b.conferences = {c};
    // The page tells the minutes the caller has been on: the door's clock is held still, so
    // that a minute turning over during the flood cannot change it.
    const e2e::DoorClock clock("2026-12-22 10:58:00");
    vb::BoardDoor d(b, "flood", clock.env());
    ASSERT_TRUE(d.wait_list()) << d.screen().text();
    ASSERT_TRUE(d.door().wait_caller_text(kPromptRow, 15, 23)) << d.door().caller().text();
    std::vector<std::string> rows;
    for (int r = 1; r <= 22; ++r) rows.push_back(d.door().caller().row(r));

    d.keys(junk(kFloodBytes));
    const auto flood_end = std::chrono::steady_clock::now();
    d.keys("R");
    ASSERT_TRUE(d.door().wait_caller_text("ew, Number [", kAnswerBound))
        << d.door().caller().text();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - flood_end).count();
    EXPECT_LT(seconds, kAnswerBound);
    // The number prompt below the same page as before the flood, scrolled up as on a terminal
    // of 24 rows: the list prompt's line break takes the cursor to row 24 and scrolls once,
    // the number prompt's own scrolls twice.
    for (int r = 1; r <= 19; ++r) EXPECT_EQ(d.door().caller().row(r), rows[r + 2]) << r;
}

// Keys typed ahead at the list prompt turn the pages they name, but only the last page is drawn.
TEST(Flood, TypedAheadPageKeysDrawOnlyTheLastPage) {
    vb::Board b = vb::caller_board();
    vb::Conference c{.name = "Main Board"};
    c.messages = vb::numbered_messages(40);
    b.conferences = {c};
    vb::BoardDoor d(b, "flood-pages");
    ASSERT_TRUE(d.wait_list()) << d.screen().text();
    ASSERT_TRUE(d.door().wait_caller_text(kPromptRow, 15, 23)) << d.door().caller().text();
    const int clears = d.clears();

    d.keys("+x\x01+");  // in one write: the door finds them all waiting
    ASSERT_TRUE(d.door().wait_caller([](const e2e::VtScreen& s) { return s.row(3).rfind("000031", 0) == 0; }))
        << d.door().caller().text();
    ASSERT_TRUE(d.door().wait_caller_text(kPromptRow, 15, 23)) << d.door().caller().text();
    d.door().pump(0.2);
    EXPECT_EQ(d.clears(), clears + 1) << "pages 2 and 2 again were not drawn";
    d.keys("Q");
    EXPECT_EQ(d.door().wait_exit(15), 0);
}

}  // namespace
