// The message reader's pieces: the caller's numbers, the message text cut into lines for
// the message text work file, the paging of the text below the header, and the reader's
// dispatch that the thread list enters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/screens.h"

namespace varnelle {

// The numeric value of an answer: the number its text begins with (after leading blanks, with
// an optional sign; a fraction's whole part), 0 when it begins with none. Saturates far beyond
// anything a six-character answer can hold.
std::int64_t answer_number(std::string_view answer);

// Cuts a message text into lines as it is read, piece by piece: a carriage return ends a line,
// every other byte (a line feed too) belongs to it; only the first 80 characters of a line are
// kept. Bytes after the last carriage return make no line.
class TextSplitter {
public:
    static constexpr std::size_t kLineWidth = 80;
    // Appends the lines that `bytes` completes to `lines`.
    void feed(std::string_view bytes, std::vector<std::string>& lines);

private:
    std::string current_;
};

// A text line as a record of the message text work file: cut to 80 characters, padded with
// blanks to 81.
std::array<std::byte, 81> message_text_record(std::string_view line);

// Paging of a text of `text_lines` lines below a header with `optional_lines` (0 to 2)
// optional lines: page 1 holds 14 - e lines, every further page 22.
struct TextPage {
    std::int64_t first = 1;
    std::int64_t last = 0;  // below `first` for a page without lines
};
std::int64_t text_page_count(std::int64_t text_lines, int optional_lines);
TextPage text_page_lines(std::int64_t page, std::int64_t text_lines, int optional_lines);

// The flag words of the reader's second header row ("<PRIVATE>" or "<PUBLIC>" first).
std::string flag_words(std::uint8_t flags);

// The number the number prompt looks for, from the answer (not empty), the pointer at list
// time, the message number of list line 1 (0 for an empty list) and the low and high numbers;
// nullopt when the answer is refused outright (above the high number).
std::optional<std::int64_t> chosen_message_number(std::string_view answer, std::int32_t pointer,
                                                  std::int64_t first_listed, std::int64_t low,
                                                  std::int64_t high);

// Where the reader goes when the caller leaves it.
enum class ReaderExit {
    kRedrawPage,  // the list screen
    kThreadList,  // the thread list (thread mode), on the thread page last shown
};

// The reader's dispatch on session.input_text, as after the reader prompt. The thread list
// enters here with list position 0 and "+", which steps to the first line of the thread.
ReaderExit reader_dispatch();

// The reader opened at list line k (1 to the line count), as "R" opens it after its number
// prompt; the new-message scan enters here.
ListNext read_from_line(std::int64_t k);

}  // namespace varnelle
