// The thread list's pieces: the layout of a thread page, for the screen and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnelle {

inline constexpr int kThreadsPerPage = 17;

// Threads on page `page` of `thread_count` threads (17 on every page but the last).
std::int64_t threads_on_page(std::int64_t page, std::int64_t thread_count);

// `value` right-aligned in `width` characters; a wider number in full.
std::string right_aligned(std::int64_t value, std::size_t width);

// The reader's thread subject for a thread record's subject field: its first 28 characters,
// trailing blanks removed.
std::string thread_subject_of(std::string_view subject_field);

}  // namespace varnelle
