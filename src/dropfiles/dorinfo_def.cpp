// DORINFOx.DEF (kind 6): 13 lines, the x of the file name being the node; rewritten at exit,
// the security level and minutes with the leading blank hosts write before them.
#include "dropfiles/drop_formats.h"
#include "dropfiles/line_layout.h"
#include "dropfiles/text_fields.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

constexpr std::size_t kDorInfoLines = 13;
constexpr std::size_t kLinesWithoutCarried = 12;

using R = CallerRecord;
using enum LineKind;

// Lines 1, 4, 5, 10, 11 and 12 are read and written in code.
constexpr LineField kLayout[] = {
    {.line = 2, .kind = text, .text = &R::host_sysop_first},
    {.line = 3, .kind = text, .text = &R::host_sysop_last},
    {.line = 6, .kind = text, .text = &R::record_locking_text},
    {.line = 7, .kind = text, .text = &R::first_name},
    {.line = 8, .kind = text, .text = &R::last_name},
    {.line = 9, .kind = text, .text = &R::city},
    {.line = 13, .kind = carried},
};

}  // namespace

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::int16_t dorinfo_hex_node(std::string_view path) {
    // DORINFOhh.DEF: the last 13 characters
    const std::string tail = to_upper(text_right(path, 13));
    if (tail.size() != 13 || !tail.starts_with("DORINFO") || !tail.ends_with(".DEF")) return 0;
    const int high = hex_digit(tail[7]);
    const int low = hex_digit(tail[8]);
    if (high < 0 || low < 0) return 0;
    const int node = high * 16 + low;
    return static_cast<std::int16_t>(node >= 16 ? node : 0);
}

std::int16_t dorinfo_node_for_path(std::string_view path) {
    if (const std::int16_t node = dorinfo_hex_node(path); node != 0) return node;
    // the 8th of the last 12 characters: DORINFOx.DEF. Hosts count on past 9 with A to F, and
    // some write 0 for node 10.
    const std::string tail = text_right(path, 12);
    const char x = tail.size() >= 8 ? tail[7] : '\0';
    if (x >= '1' && x <= '9') return static_cast<std::int16_t>(x - '0');
    if (x == '0') return 10;
    const int digit = hex_digit(x);
    return static_cast<std::int16_t>(digit >= 10 ? digit : 1);
}

void dorinfo_from_lines(CallerRecord& rec, const std::vector<std::string>& file_lines, std::string_view path,
                        const LocalTime& now) {
    rec.drop_file_type = drop_kind::kDorinfoDef;
    const std::vector<std::string> lines = trimmed_lines(file_lines, kDorInfoLines);
    rec.carried_lines = lines;
    auto line = [&](std::size_t n) { return line_of(lines, n); };

    rec.host_bbs_name = line(1);
    read_line_fields(rec, kLayout, lines);
    rec.com_port_text = line(4);
    rec.com_port = text_to_i16(text_mid(rec.com_port_text, 4));
    rec.baud_line = line(5);
    // "2400 BAUD-R,N,8,1": the speed before the first blank; a line of the speed alone is the speed
    const auto blank = rec.baud_line.find(' ');
    rec.connect_baud = blank == std::string::npos ? rec.baud_line : rec.baud_line.substr(0, blank);
    rec.graphics_text = line(10);
    rec.colour = trim_left(rec.graphics_text) == "0" ? 0 : -1;
    rec.security_level = text_to_i32(line(11));
    rec.minutes_left_at_start = text_to_i16(line(12));

    if (rec.com_port < 1 || rec.com_port > 15) {
        rec.com_port = 0;
        rec.connect_baud = "LOCAL";
    }
    rec.user_name = rec.first_name + " " + rec.last_name;
    rec.node = dorinfo_node_for_path(path);
    rec.port_baud = rec.connect_baud;
    rec.screen_display = -1;
    rec.logon_time = clock_hhmm(now);
    rec.logon_minute = minute_of_hhmm(rec.logon_time);
    rec.times_on = 1;
    rec.last_call_date = "01-01-80";
}

std::vector<std::string> dorinfo_to_lines(const CallerRecord& rec) {
    std::vector<std::string> out(kDorInfoLines);
    write_line_fields(rec, kLayout, out);
    out[0] = trim_blanks(rec.host_bbs_name);
    out[3] = rec.local_mode == 1 ? "COM0" : rec.com_port_text;
    out[4] = rec.baud_line;
    out[9] = rec.graphics_text;
    out[10] = number_text_blank(rec.security_level);
    out[11] = number_text_blank(rec.minutes_left);
    if (out[12].empty()) out.resize(kLinesWithoutCarried);
    return out;
}

void GETDORINFO(CallerRecord& rec, std::string_view path) {
    dorinfo_from_lines(rec, read_text_lines(path), path, clock_now());
}

void PUTDORINFO(const CallerRecord& rec, std::string_view path) { write_text_lines(path, dorinfo_to_lines(rec)); }

}  // namespace varnelle
