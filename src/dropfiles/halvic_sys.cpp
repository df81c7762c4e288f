// HALVIC.SYS (kind 10): the host's own 18-line drop file. Its lines are taken as read, not
// trimmed, except where a field says so.
#include "dropfiles/drop_formats.h"
#include "dropfiles/line_layout.h"
#include "dropfiles/text_fields.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

constexpr std::size_t kHalvicLines = 18;

using R = CallerRecord;
using enum LineKind;

// Lines 2, 5, 6, 7, 13, 14, 16 and 18 are read and written in code.
constexpr LineField kLayout[] = {
    {.line = 1, .kind = i16, .i16 = &R::user_record_number},
    {.line = 3, .kind = text, .text = &R::password},
    {.line = 4, .kind = i32, .i32 = &R::security_level},
    {.line = 8, .kind = text, .text = &R::home_phone},
    {.line = 9, .kind = text, .text = &R::city},
    {.line = 10, .kind = text, .text = &R::birth_date},
    {.line = 11, .kind = i16, .i16 = &R::node},
    {.line = 12, .kind = i16, .i16 = &R::com_port},
    {.line = 15, .kind = carried},
    {.line = 17, .kind = text, .text = &R::host_bbs_name},
};

}  // namespace

void halvic_from_lines(CallerRecord& rec, const std::vector<std::string>& file_lines, const LocalTime& now) {
    rec.drop_file_type = drop_kind::kHalvicSys;
    const std::vector<std::string> lines = untrimmed_lines(file_lines, kHalvicLines);
    rec.carried_lines = lines;
    auto line = [&](std::size_t n) { return line_of(lines, n); };

    read_line_fields(rec, kLayout, lines);
    rec.user_name = line(2);
    if (const auto blank = rec.user_name.find(' '); blank != std::string::npos)
        rec.first_name = rec.user_name.substr(0, blank);
    rec.expert_mode = trim_blanks(line(5));
    rec.ansi = trim_blanks(line(6)) == "Y" ? -1 : 0;
    // The file has no colour line: a caller whose terminal takes ANSI takes its colours too.
    rec.colour = rec.ansi;
    rec.minutes_left_at_start = text_to_i16(line(7));
    rec.connect_baud = line(13) == "0" ? "LOCAL" : std::string(line(13));
    rec.port_baud = line(14) == "0" ? rec.connect_baud : std::string(line(14));
    rec.error_correcting = trim_blanks(line(16)) == "Y" ? -1 : 0;
    rec.sysop_name = trim_blanks(line(18));
    if (const auto blank = rec.sysop_name.find(' '); blank != std::string::npos) {
        rec.sysop_first_name = rec.sysop_name.substr(0, blank);
        rec.sysop_last_name = trim_blanks(rec.sysop_name.substr(blank + 1));
    }

    rec.screen_display = -1;
    rec.logon_time = clock_hhmm(now);
    rec.logon_minute = minute_of_hhmm(rec.logon_time);
    rec.times_on = 1;
    rec.last_call_date = "01-01-80";
}

std::vector<std::string> halvic_to_lines(const CallerRecord& rec) {
    std::vector<std::string> out(kHalvicLines);
    write_line_fields(rec, kLayout, out);
    out[1] = rec.user_name;
    out[4] = rec.expert_mode;
    out[5] = rec.ansi == -1 ? "Y" : "N";
    out[6] = number_text(rec.minutes_left);
    out[12] = rec.connect_baud == "LOCAL" ? "0" : rec.connect_baud;
    // "0" reads back as the connect speed, so it stands for a local modem speed only when the
    // connect speed is local too; otherwise "LOCAL" goes back as it came, not as a speed that
    // would turn into the connect speed at the next reading.
    out[13] = rec.port_baud == "LOCAL" && rec.connect_baud == "LOCAL" ? "0" : rec.port_baud;
    out[15] = rec.error_correcting == -1 ? "Y" : "N";
    out[17] = rec.sysop_name;
    return out;
}

void GETHALVIC(CallerRecord& rec, std::string_view path) { halvic_from_lines(rec, read_text_lines(path), clock_now()); }

void PUTHALVIC(const CallerRecord& rec, std::string_view path) { write_text_lines(path, halvic_to_lines(rec)); }

}  // namespace varnelle
