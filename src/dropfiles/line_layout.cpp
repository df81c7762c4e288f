// The table-driven reading and writing of the plain lines of the text drop files.
#include "dropfiles/line_layout.h"

#include "dropfiles/text_fields.h"

namespace varnelle {

// Drives a format's layout table in both directions: each row picks a record member by pointer and
// a conversion by kind, so reading and writing stay in step. Reading passes over carried rows,
// while writing fetches them through carried_line, so the format must have stored its lines in the
// record first. A row has to set the pointer that matches its kind, since the others stay null.
void read_line_fields(CallerRecord& rec, std::span<const LineField> layout, const std::vector<std::string>& lines) {
    for (const LineField& f : layout) {
        const std::string_view value = line_of(lines, static_cast<std::size_t>(f.line));
        switch (f.kind) {
        case LineKind::text: rec.*f.text = std::string(value); break;
        case LineKind::i16: rec.*f.i16 = text_to_i16(value); break;
        case LineKind::i32: rec.*f.i32 = text_to_i32(value); break;
        case LineKind::toggle_yn: rec.*f.i16 = value == "Y" ? -1 : 0; break;
        case LineKind::carried:
        case LineKind::carried_i16:
        case LineKind::carried_i32: break;
        }
    }
}

void write_line_fields(const CallerRecord& rec, std::span<const LineField> layout, std::vector<std::string>& out) {
    for (const LineField& f : layout) {
        const auto index = static_cast<std::size_t>(f.line - 1);
        // Growing on demand lets rows stand in any order; existing lines that no row names keep
        // their content.
        if (index >= out.size()) out.resize(index + 1);
        std::string& line = out[index];
        switch (f.kind) {
        case LineKind::text: line = rec.*f.text; break;
        case LineKind::i16: line = number_text(rec.*f.i16); break;
        case LineKind::i32: line = number_text(rec.*f.i32); break;
        case LineKind::toggle_yn: line = rec.*f.i16 == -1 ? "Y" : "N"; break;
        case LineKind::carried: line = carried_line(rec, f.line); break;
        // The detour through the number normalises the text: "007" goes back as "7", an empty line
        // as "0".
        case LineKind::carried_i16: line = number_text(text_to_i16(carried_line(rec, f.line))); break;
        case LineKind::carried_i32: line = number_text(text_to_i32(carried_line(rec, f.line))); break;
        }
    }
}

const std::string& carried_line(const CallerRecord& rec, int line) {
    static const std::string kEmpty;
    const auto index = static_cast<std::size_t>(line - 1);
    return line >= 1 && index < rec.carried_lines.size() ? rec.carried_lines[index] : kEmpty;
}

}  // namespace varnelle
