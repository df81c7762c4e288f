// The thread list's page layout: threads per page, right-aligned figures and the subject the
// reader walks a thread by.
#include "browser/thread_list.h"

#include <gtest/gtest.h>

namespace varnelle {
namespace {

TEST(ThreadsOnPage, SeventeenOnEveryPageButTheLast) {
    struct {
        std::int64_t page, count, lines;
    } const kCases[] = {
        {1, 0, 0}, {1, 5, 5}, {1, 17, 17}, {1, 35, 17}, {2, 35, 17}, {3, 35, 1}, {2, 34, 17},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(threads_on_page(c.page, c.count), c.lines) << "page " << c.page << " of " << c.count;
}

TEST(RightAligned, WiderNumbersInFull) {
    EXPECT_EQ(right_aligned(5, 3), "  5");
    EXPECT_EQ(right_aligned(12, 4), "  12");
    EXPECT_EQ(right_aligned(1000, 3), "1000");
    EXPECT_EQ(right_aligned(5, 2), " 5");
}

TEST(ThreadSubject, First28CharactersWithoutTrailingBlanks) {
    std::string field = "Hello" + std::string(36, ' ');
    EXPECT_EQ(thread_subject_of(field), "Hello");
    std::string long_field = "abcdefghijklmnopqrstuvwxyz0123456789ABCD ";  // 40 + blank
    EXPECT_EQ(thread_subject_of(long_field), "abcdefghijklmnopqrstuvwxyz01");
    EXPECT_EQ(thread_subject_of("abcdefghijklmnopqrstuvwxy   xyz"), "abcdefghijklmnopqrstuvwxy");
}

}  // namespace
}  // namespace varnelle
