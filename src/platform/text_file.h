// Text files: lines ended by CR LF, LF or CR, Ctrl-Z ending the file; written with CR LF.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnelle {

// All lines of a text file, untrimmed. A missing file throws DoorError 53; one that is not a
// regular file (a FIFO, a device, a directory) or holds more than kLargestWholeFile bytes,
// DoorError 54 naming it (read_whole_file).
std::vector<std::string> read_text_lines(std::string_view dos_path);
// The same from bytes already in memory.
std::vector<std::string> split_text_lines(std::string_view bytes);

// Replaces the file atomically with the lines, each followed by CR LF.
void write_text_lines(std::string_view dos_path, const std::vector<std::string>& lines);

// Appends one line and CR LF, creating the file when missing (the error log). A symbolic
// link in the file's place is refused (DoorError 75), never written through.
void append_text_line(std::string_view dos_path, std::string_view line);

// Replaces a file's whole contents atomically: a temporary file in the same directory
// (".NAME.varnelle-XXXXXX", mode 0600, locked by its writer until the rename), flushed, given
// the old file's mode and owner, and renamed over the old one. A symbolic link in the file's
// place is itself replaced (the file it named keeps every byte). Failures throw DoorError;
// the old file stays whole. Temporaries a killed writer left in that directory are removed first.
void replace_file_atomic(std::string_view dos_path, std::span<const std::byte> contents);
void replace_file_atomic(std::string_view dos_path, std::string_view contents);

// Removes the temporaries of replace_file_atomic in the directory that holds `dos_path` which
// no writer holds any more (their writer was killed). One that a running door is still
// writing is left alone. Never throws: a directory that cannot be read is left as it is.
void remove_stale_temporaries(std::string_view dos_path);

}  // namespace varnelle
