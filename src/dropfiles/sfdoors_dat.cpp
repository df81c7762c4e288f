// SFDOORS.DAT (kind 7): 33 lines, read at start-up and rewritten in the same order at exit.
#include <algorithm>
#include <cmath>

#include "dropfiles/drop_formats.h"
#include "dropfiles/line_layout.h"
#include "dropfiles/text_fields.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

// Converts the drop file's lines to caller-record fields and back, mostly through one layout
// table, with code around it for lines that need more than a plain conversion. Reading sets values
// from the clock first and then lets the file's lines fill or replace fields. It also keeps all
// trimmed lines in carried_lines, where the writer finds those the door has no field for, so these
// must stay untouched between reading and writing.
constexpr std::size_t kSfDoorsLines = 33;
constexpr std::size_t kLinesWithoutCarried = 32;

using R = CallerRecord;
using enum LineKind;

// Lines 5, 7, 10, 15, 16 and 21 are read and written in code.
constexpr LineField kLayout[] = {
    {.line = 1, .kind = i16, .i16 = &R::user_record_number},
    {.line = 2, .kind = text, .text = &R::user_name},
    {.line = 3, .kind = text, .text = &R::password},
    {.line = 4, .kind = text, .text = &R::first_name},
    {.line = 6, .kind = i16, .i16 = &R::com_port},
    {.line = 8, .kind = carried_i32},
    {.line = 9, .kind = carried},
    {.line = 11, .kind = i32, .i32 = &R::security_level},
    {.line = 12, .kind = i32, .i32 = &R::uploads},
    {.line = 13, .kind = i32, .i32 = &R::downloads},
    {.line = 14, .kind = i16, .i16 = &R::time_limit},
    {.line = 17, .kind = carried},
    {.line = 18, .kind = carried},
    {.line = 19, .kind = carried},
    {.line = 20, .kind = carried},
    {.line = 22, .kind = carried},
    {.line = 23, .kind = carried},
    {.line = 24, .kind = i16, .i16 = &R::node},
    {.line = 25, .kind = carried_i32},
    {.line = 26, .kind = i32, .i32 = &R::files_today},
    {.line = 27, .kind = i32, .i32 = &R::download_k_limit},
    {.line = 28, .kind = i32, .i32 = &R::download_k_today},
    {.line = 29, .kind = i32, .i32 = &R::upload_k_total},
    {.line = 30, .kind = i32, .i32 = &R::download_k_total},
    {.line = 31, .kind = text, .text = &R::home_phone},
    {.line = 32, .kind = text, .text = &R::city},
    {.line = 33, .kind = carried},
};

// Line 16 is held as its value times 60.
std::string extra_time_of_line(std::string_view line) {
    // Text "1.5" gives "90". The clamp comes before the conversion to an integer, since a double
    // too large for long long may not be converted; 3e9 still lies beyond the 32-bit range, so
    // saturate_i32 ends at the same limit.
    return number_text(saturate_i32(static_cast<long long>(std::nearbyint(std::clamp(text_number(line) * 60, -3e9, 3e9)))));
}

}  // namespace

void sfdoors_from_lines(CallerRecord& rec, const std::vector<std::string>& file_lines, const LocalTime& now) {
    rec.drop_file_type = drop_kind::kSfdoorsDat;
    rec.screen_display = -1;
    rec.last_call_date = clock_mmddyy(now);
    rec.logon_time = clock_hhmm(now);
    rec.logon_minute = static_cast<std::int16_t>(minute_of_day(now));
    rec.times_on = 1;

    // Always 33 entries: lines that a shorter file lacks read as empty, and further lines are
    // dropped.
    const std::vector<std::string> lines = trimmed_lines(file_lines, kSfDoorsLines);
    rec.carried_lines = lines;
    auto line = [&](std::size_t n) { return line_of(lines, n); };

    read_line_fields(rec, kLayout, lines);
    // A speed of 0 or a text without a number means a local caller; "19200" is kept as text. The
    // writer turns "LOCAL" back into "0".
    rec.connect_baud = text_number(line(5)) != 0 ? std::string(line(5)) : "LOCAL";
    rec.minutes_left_at_start = text_to_i16(line(7));
    rec.ansi_flag_text = line(10);
    // Any other text leaves ansi and colour as the record already held them.
    if (to_upper(rec.ansi_flag_text) == "TRUE") {
        rec.ansi = -1;
        rec.colour = -1;
    }
    // seconds after midnight; the logon minute stays the clock's
    rec.logon_seconds = line(15);
    const std::int32_t seconds = text_to_i32(rec.logon_seconds);
    // For example, 45000 seconds give 12 hours and a remainder of 1800 seconds, so "12:30".
    rec.logon_time = number_text(seconds / 3600) + ":" + number_text(seconds % 3600 / 60);
    rec.sfdoors_extra_time = extra_time_of_line(line(16));
    rec.error_correcting = to_upper(line(21)) == "TRUE" ? 1 : 0;
}

// The table fills its rows first, then the code fills the lines it leaves empty; index n - 1 holds
// line n.
std::vector<std::string> sfdoors_to_lines(const CallerRecord& rec) {
    std::vector<std::string> out(kSfDoorsLines);
    write_line_fields(rec, kLayout, out);
    out[4] = rec.connect_baud == "LOCAL" ? "0" : rec.connect_baud;
    out[6] = number_text(rec.minutes_left);
    out[9] = rec.ansi_flag_text;
    out[14] = rec.logon_seconds;
    // line 16 goes back as the host wrote it unless its value was changed
    const std::string& line16 = carried_line(rec, 16);
    // A host's "1.5" is held as "90", and the division would round it to "2", so an equal value
    // sends the original text back. A value changed to "600" is written as "10".
    out[15] = extra_time_of_line(line16) == rec.sfdoors_extra_time
                  ? line16
                  : number_text(static_cast<long long>(std::nearbyint(text_number(rec.sfdoors_extra_time) / 60)));
    out[20] = rec.error_correcting == 1 ? "TRUE" : "FALSE";
    if (out[32].empty()) out.resize(kLinesWithoutCarried);
    return out;
}

void GETSFDOORS(CallerRecord& rec, std::string_view path) { sfdoors_from_lines(rec, read_text_lines(path), clock_now()); }

void PUTSFDOORS(const CallerRecord& rec, std::string_view path) { write_text_lines(path, sfdoors_to_lines(rec)); }

}  // namespace varnelle
