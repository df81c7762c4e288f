// USERINFO.DAT (kind 8): 19 lines read after the DOOR.SYS beside it, whose values they
// override; at exit only USERINFO.DAT is rewritten.
#include "dropfiles/drop_formats.h"
#include "dropfiles/line_layout.h"
#include "dropfiles/text_fields.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

// Converts the file's lines to caller-record fields and back, with the layout table handling the
// plain ones. Reading replaces only the fields its lines stand for, so values that an earlier read
// put elsewhere in the record remain. It also replaces carried_lines with this file's lines, and
// the writer needs exactly those to return the lines the door does not use.
constexpr std::size_t kUserInfoLines = 19;

using R = CallerRecord;
using enum LineKind;

// Lines 5, 6, 8 and 19 are read and written in code.
constexpr LineField kLayout[] = {
    {.line = 1, .kind = text, .text = &R::user_name},
    {.line = 2, .kind = text, .text = &R::connect_baud},
    {.line = 3, .kind = carried},
    {.line = 4, .kind = text, .text = &R::ansi_text},
    {.line = 7, .kind = carried},
    {.line = 9, .kind = carried},
    {.line = 10, .kind = i16, .i16 = &R::last_conference},
    {.line = 11, .kind = carried_i16},
    {.line = 12, .kind = carried},
    {.line = 13, .kind = carried_i16},
    {.line = 14, .kind = carried},
    {.line = 15, .kind = text, .text = &R::alias},
    {.line = 16, .kind = carried},
    {.line = 17, .kind = carried_i32},
    {.line = 18, .kind = carried_i32},
};

}  // namespace

std::string userinfo_door_sys_path(std::string_view userinfo_path) {
    const std::size_t cut = 12;  // "USERINFO.DAT"
    // "X/USERINFO.DAT" becomes "X/DOOR.SYS"; a path shorter than the file name gives "DOOR.SYS"
    // alone.
    return (userinfo_path.size() >= cut ? text_left(userinfo_path, userinfo_path.size() - cut) : std::string()) +
           "DOOR.SYS";
}

void userinfo_from_lines(CallerRecord& rec, const std::vector<std::string>& file_lines) {
    rec.drop_file_type = drop_kind::kUserinfoDat;
    const std::vector<std::string> lines = trimmed_lines(file_lines, kUserInfoLines);
    rec.carried_lines = lines;
    read_line_fields(rec, kLayout, lines);
    rec.error_correcting = line_of(lines, 5) == "Y" ? 1 : 0;
    rec.logon_stamp = line_of(lines, 6);
    // The logon time is the first five characters of the stamp, and the minute is worked out from
    // it: a stamp beginning "08:15" gives minute 495. The whole stamp is kept too, as that is what
    // goes back.
    rec.logon_time = trim_blanks(text_left(rec.logon_stamp, 5));
    rec.logon_minute = minute_of_hhmm(rec.logon_time);
    rec.minutes_left_at_start = text_to_i16(line_of(lines, 8));
    rec.last_scan_date = line_of(lines, 19);
}

std::vector<std::string> userinfo_to_lines(const CallerRecord& rec) {
    std::vector<std::string> out(kUserInfoLines);
    write_line_fields(rec, kLayout, out);
    out[4] = rec.error_correcting == 1 ? "Y" : "N";
    out[5] = rec.logon_stamp;
    out[7] = number_text(rec.minutes_left);
    out[18] = trim_blanks(rec.last_scan_date);
    return out;
}

void GETUSERINFO(CallerRecord& rec, std::string_view path) { userinfo_from_lines(rec, read_text_lines(path)); }

void PUTUSERINFO(const CallerRecord& rec, std::string_view path) { write_text_lines(path, userinfo_to_lines(rec)); }

}  // namespace varnelle
