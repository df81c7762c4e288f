// Line layouts of the text drop files: a table row says which caller-record field a line holds,
// so that reading and writing the plain lines is one loop; each format handles its special
// lines (flags, speeds, dates) in code around it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dropfiles/caller_record.h"

namespace varnelle {

enum class LineKind {
    text,         // a text field, written back as held
    i16,          // a 16-bit number, tolerant conversion, written as decimal
    i32,          // a 32-bit number
    toggle_yn,    // "Y" gives -1, anything else 0; written "Y" for -1, otherwise "N"
    carried,      // a line the door does not use, written back as read
    carried_i16,  // a carried number, written back as the 16-bit number it reads as
    carried_i32,  // a carried number, 32-bit
};

struct LineField {
    int line;  // 1-based
    LineKind kind;
    std::string CallerRecord::*text = nullptr;
    std::int16_t CallerRecord::*i16 = nullptr;
    std::int32_t CallerRecord::*i32 = nullptr;
};

// Fills the fields of the rows from `lines` (line n at index n - 1, already trimmed as the
// format says); carried rows read nothing: the format keeps its lines in `carried_lines`.
void read_line_fields(CallerRecord& rec, std::span<const LineField> layout, const std::vector<std::string>& lines);
// Writes the rows into `out` (line n at index n - 1), carried rows from `carried_lines`.
void write_line_fields(const CallerRecord& rec, std::span<const LineField> layout, std::vector<std::string>& out);

// A carried line of the format, empty when the record holds none.
const std::string& carried_line(const CallerRecord& rec, int line);

}  // namespace varnelle
