// A caller's escape sequences taken whole and dropped: cursor and function keys of the usual
// terminals, late cursor reports, an ESC key alone, sequences cut or broken.
#include "platform/caller_input.h"

#include <gtest/gtest.h>

#include <string>

namespace varnelle {
namespace {

// Bytes fed at the times given (seconds); what reaches the prompt.
std::string typed(const std::vector<std::pair<double, std::string>>& chunks) {
    CallerEscapeFilter filter;
    std::string out;
    for (const auto& [at, bytes] : chunks)
        for (const char c : bytes) {
            const int kept = filter.feed(static_cast<unsigned char>(c), at);
            if (kept >= 0) out += static_cast<char>(kept);
        }
    return out;
}

TEST(CallerEscapeFilter, SequencesAreDroppedWhole) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } const kCases[] = {
        {"Up then Left at the number prompt", "\x1b[A\x1b[D" "12\r", "12\r"},
        {"SS3 arrows", "1\x1bOA\x1bOD" "2", "12"},
        {"xterm function keys", "\x1b[15~\x1b[21~\x1b[1;5C" "x", "x"},
        {"Linux console F1", "\x1b[[A" "x", "x"},
        {"a late cursor report", "\x1b[24;80R" "7\r", "7\r"},
        {"private CSI", "\x1b[?1;2c" "y", "y"},
        {"Alt and a key", "\x1bq" "z", "z"},
        {"charset designation", "\x1b(B" "z", "z"},
        {"ESC ESC sequence", "\x1b\x1b[A" "z", "z"},
        {"a CR ends a broken sequence and counts", "\x1b[12\r", "\r"},
        {"an ESC key alone, then typing", "\x1b", ""},
        {"a sequence without end is cut off", "\x1b[" + std::string(40, '1') + "9", std::string(8, '1') + "9"},
    };
    for (const Case& c : kCases) EXPECT_EQ(typed({{1.0, c.in}}), c.out) << c.name;
}

TEST(CallerEscapeFilter, TimeTellsAnEscKeyFromASequence) {
    // a sequence split over two reads close together is still one sequence
    EXPECT_EQ(typed({{1.0, "\x1b["}, {1.05, "A5"}}), "5");
    EXPECT_EQ(typed({{1.0, "\x1b"}, {1.1, "[B"}, {1.15, "6"}}), "6");
    // ESC pressed alone, and a key typed well after it: the key counts
    EXPECT_EQ(typed({{1.0, "\x1b"}, {2.0, "q"}}), "q");
    EXPECT_EQ(typed({{1.0, "\x1b[1"}, {3.0, "Q"}}), "Q");
}

}  // namespace
}  // namespace varnelle
