// The checks that tell a damaged drop file from one a host wrote: a text drop file's bytes,
// and the caller's name a reader took from any kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelle {

// The longest line a text drop file may hold, in bytes.
inline constexpr std::size_t kLongestDropFileLine = 1024;
// The largest drop file of any kind, in bytes: hosts write a few hundred. Only this much of a
// drop file is ever read, for the checks and by the readers.
inline constexpr std::size_t kLargestDropFile = 64 * 1024;

// Why the bytes of a text drop file cannot be what a host wrote, or "" when they can: the
// file is empty; a line holds a control byte other than tab (NUL among them); a line is
// longer than kLongestDropFileLine. Lines end with CR LF, LF or CR; a Ctrl-Z ends the file.
std::string text_drop_file_damage(std::string_view bytes);

// Whether a reader's `user_name` names a caller: something besides blanks, and no control
// byte.
bool is_caller_name(std::string_view name);

}  // namespace varnelle
