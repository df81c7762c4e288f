// The search of the list prompt's "S": the current conference's messages the caller may see
// whose from, to or subject (and, after a leading "/", text) hold a text, in any letter case,
// shown as a list of their own that the list prompt's keys work on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "browser/screens.h"

namespace varnelle {

// A CP437 byte in upper case: the ASCII letters and the accented and Greek letters that CP437
// has in both cases (e with acute and its capital, sigma and its capital, ...).
unsigned char cp437_upper(unsigned char c);

// A search text made of blanks and control bytes alone (or nothing): it finds nothing.
bool blank_search_text(std::string_view text);

// The text looked for, folded once; finds it in any letter case.
class FoldedText {
  public:
    explicit FoldedText(std::string_view text);
    std::size_t size() const { return text_.size(); }
    // The first place at or after `from` where the text starts within bytes[0, size); npos
    // when none.
    std::size_t find(const unsigned char* bytes, std::size_t size, std::size_t from = 0) const;
    bool in(std::string_view field) const {
        return find(reinterpret_cast<const unsigned char*>(field.data()), field.size()) != npos;
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  private:
    std::string text_;                               // folded
    std::array<unsigned char, 2> first_{}, last_{};  // both cases of the first and last byte
};

// The search over explicit files: the list lines of `list_path` whose header in `header_path`
// has the text in from, to or subject, or (when `text_path` is not empty) in its message text
// in `text_path`, are written in list order to `found_path`. Returns how many.
std::int64_t search_files(std::string_view header_path, std::string_view text_path,
                          std::string_view list_path, std::string_view found_path,
                          const FoldedText& text);

// "FOUND.MB" + node text: the found list, list lines as in the list work file.
std::string found_work_file_name();
// While the found list is shown: the list file the list page and the reader read (the found
// list's, else the list work file) and its line count.
bool search_active();
std::string shown_list_file_name();
std::int64_t shown_list_line_count();
// Row 19 of the found list: "Found: n of m   Search: text".
void draw_found_status_row();

// "S" at the list prompt: the search prompt, then the found list with the list prompt's keys
// until Q (or S and an empty answer) brings back the full list at the page it left.
ListNext search_list();

// The full list shown again as the search left it, and the found list's work file gone.
void leave_found_list();

}  // namespace varnelle
