// DOOR.SYS (kind 3): up to 52 lines, rewritten at exit with 32, 33 or 52 lines depending on
// whether its two directory lines are filled.
#include "dropfiles/drop_formats.h"
#include "dropfiles/line_layout.h"
#include "dropfiles/text_fields.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

constexpr std::size_t kDoorSysLines = 52;
constexpr std::size_t kLinesWithoutDirs = 32;
constexpr std::size_t kLinesWithMainDir = 33;
constexpr std::size_t kDateLength = 8;  // mm-dd-yy

using R = CallerRecord;
using enum LineKind;

// Lines 1, 2, 17, 19, 20, 24, 38 and 44 are read and written in code.
constexpr LineField kLayout[] = {
    {.line = 3, .kind = i16, .i16 = &R::data_bits},
    {.line = 4, .kind = i16, .i16 = &R::node},
    {.line = 5, .kind = text, .text = &R::port_baud},
    {.line = 6, .kind = toggle_yn, .i16 = &R::screen_display},
    {.line = 7, .kind = toggle_yn, .i16 = &R::printer_on},
    {.line = 8, .kind = toggle_yn, .i16 = &R::page_bell},
    {.line = 9, .kind = toggle_yn, .i16 = &R::caller_alarm},
    {.line = 10, .kind = text, .text = &R::user_name},
    {.line = 11, .kind = text, .text = &R::city},
    {.line = 12, .kind = text, .text = &R::home_phone},
    {.line = 13, .kind = text, .text = &R::data_phone},
    {.line = 14, .kind = text, .text = &R::password},
    {.line = 15, .kind = i32, .i32 = &R::security_level},
    {.line = 16, .kind = i16, .i16 = &R::times_on},
    {.line = 18, .kind = carried},  // seconds left
    {.line = 21, .kind = i16, .i16 = &R::page_length},
    {.line = 22, .kind = text, .text = &R::expert_mode},
    {.line = 23, .kind = text, .text = &R::conferences},
    {.line = 25, .kind = text, .text = &R::expiration_date},
    {.line = 26, .kind = i16, .i16 = &R::user_record_number},
    {.line = 27, .kind = text, .text = &R::default_protocol},
    {.line = 28, .kind = i32, .i32 = &R::uploads},
    {.line = 29, .kind = i32, .i32 = &R::downloads},
    {.line = 30, .kind = i32, .i32 = &R::download_k_today},
    {.line = 31, .kind = i32, .i32 = &R::download_k_limit},
    {.line = 32, .kind = text, .text = &R::birth_date},
    {.line = 33, .kind = text, .text = &R::main_dir},
    {.line = 34, .kind = text, .text = &R::gen_dir},
    {.line = 35, .kind = text, .text = &R::host_sysop_name},
    {.line = 36, .kind = text, .text = &R::alias},
    {.line = 37, .kind = text, .text = &R::event_time},
    {.line = 39, .kind = text, .text = &R::ansi_text},
    {.line = 40, .kind = text, .text = &R::record_locking_text},
    {.line = 41, .kind = i16, .i16 = &R::default_colour},
    {.line = 42, .kind = i16, .i16 = &R::time_credits},
    {.line = 43, .kind = text, .text = &R::last_scan_date},
    {.line = 45, .kind = text, .text = &R::last_call_time},
    {.line = 46, .kind = i32, .i32 = &R::files_limit},
    {.line = 47, .kind = i32, .i32 = &R::files_today},
    {.line = 48, .kind = i32, .i32 = &R::upload_k_total},
    {.line = 49, .kind = i32, .i32 = &R::download_k_total},
    {.line = 50, .kind = text, .text = &R::comment},
    {.line = 51, .kind = i16, .i16 = &R::doors_opened},
    {.line = 52, .kind = i32, .i32 = &R::messages_left},
};

}  // namespace

void door_sys_from_lines(CallerRecord& rec, const std::vector<std::string>& file_lines, const LocalTime& now) {
    rec.drop_file_type = drop_kind::kDoorSys;
    const std::vector<std::string> lines = trimmed_lines(file_lines, kDoorSysLines);
    rec.carried_lines = lines;
    auto line = [&](std::size_t n) { return line_of(lines, n); };

    rec.com_port_text = to_upper(line(1)) == "LOCAL" ? "COM0:" : std::string(line(1));
    rec.baud_text = line(2);
    rec.connect_baud = line(2);
    read_line_fields(rec, kLayout, lines);
    // The host writes month, day and year with dashes or slashes (a four-digit year too). A
    // line too short to hold mm-dd-yy is no such date: it stays as read (an empty one empty)
    // rather than becoming lone dashes that would grow at every visit.
    const std::string_view date = line(17);
    rec.last_call_date = date.size() < kDateLength
                             ? std::string(date)
                             : text_left(date, 2) + "-" + text_mid(date, 4, 2) + "-" + text_right(date, 2);
    rec.minutes_left_at_start = text_to_i16(line(19));
    rec.graphics_text = to_upper(line(20));
    rec.colour = (rec.graphics_text == "GR" || rec.graphics_text == "RIP") ? -1 : 0;
    rec.door_conference = line(24);
    rec.error_correcting = line(38) == "Y" ? 1 : 0;
    rec.logon_time = line(44);

    rec.com_port = text_to_i16(text_mid(rec.com_port_text, 4));
    if (rec.com_port < 1 || rec.com_port > 15) {
        rec.com_port = 0;
        rec.connect_baud = "LOCAL";
    }
    if (rec.logon_time.empty()) rec.logon_time = clock_hhmm(now);
    rec.logon_minute = minute_of_hhmm(rec.logon_time);
}

std::vector<std::string> door_sys_to_lines(const CallerRecord& rec) {
    std::vector<std::string> out(kDoorSysLines);
    write_line_fields(rec, kLayout, out);
    out[0] = rec.com_port_text;
    out[1] = rec.baud_text;
    out[16] = rec.last_call_date;
    out[18] = number_text(rec.minutes_left);
    out[19] = rec.graphics_text;
    out[23] = trim_left(rec.door_conference);
    out[37] = rec.error_correcting == 1 ? "Y" : "N";
    out[43] = rec.logon_time;
    if (rec.main_dir.empty())
        out.resize(kLinesWithoutDirs);
    else if (rec.gen_dir.empty())
        out.resize(kLinesWithMainDir);
    return out;
}

void GETDOORSYS(CallerRecord& rec, std::string_view path) { door_sys_from_lines(rec, read_text_lines(path), clock_now()); }

void PUTDOORSYS(const CallerRecord& rec, std::string_view path) { write_text_lines(path, door_sys_to_lines(rec)); }

}  // namespace varnelle
