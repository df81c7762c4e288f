// DOOR32.SYS (kind 11): the 11 lines today's hosts write for native doors, read only. Line 2
// names the descriptor of the caller's line that the host leaves open for the door.
#include <algorithm>
#include <charconv>

#include "dropfiles/drop_formats.h"
#include "dropfiles/text_fields.h"
#include "platform/line.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

constexpr std::size_t kDoor32Lines = 11;
constexpr int kCommLocal = 0;

// The descriptor number of line 2: digits alone, fitting an int; -1 for anything else.
int handle_number(std::string_view text) {
    int fd = -1;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, err] = std::from_chars(first, last, fd);
    return (text.empty() || err != std::errc{} || end != last || fd < 0) ? -1 : fd;
}

}  // namespace

void door32_from_lines(CallerRecord& rec, const std::vector<std::string>& file_lines, const LocalTime& now) {
    rec.drop_file_type = drop_kind::kDoor32Sys;
    const std::vector<std::string> lines = trimmed_lines(file_lines, kDoor32Lines);
    rec.carried_lines = lines;
    auto line = [&](std::size_t n) { return line_of(lines, n); };

    rec.line_comm_type = text_to_i16(line(1));
    rec.connect_baud = std::string(line(3));
    rec.port_baud = rec.connect_baud;
    rec.host_bbs_name = std::string(line(4));
    rec.user_record_number = text_to_i16(line(5));
    rec.user_name = std::string(line(6));
    rec.alias = std::string(line(7));
    rec.security_level = text_to_i32(line(8));
    rec.minutes_left_at_start = text_to_i16(line(9));
    // 0 is plain ASCII; ANSI, AVATAR, RIP and full graphics all take ANSI and colour
    const bool ansi = text_to_i16(line(10)) >= 1;
    rec.ansi = ansi ? -1 : 0;
    rec.colour = ansi ? -1 : 0;
    rec.node = std::max<std::int16_t>(1, text_to_i16(line(11)));

    if (const auto blank = rec.user_name.find(' '); blank != std::string::npos) {
        rec.first_name = rec.user_name.substr(0, blank);
        rec.last_name = trim_blanks(std::string_view(rec.user_name).substr(blank + 1));
    } else {
        rec.first_name = rec.user_name;
    }
    rec.screen_display = -1;
    rec.logon_time = clock_hhmm(now);
    rec.logon_minute = minute_of_hhmm(rec.logon_time);
    rec.times_on = 1;

    if (rec.line_comm_type == kCommLocal) {
        rec.com_port = 0;
        rec.line_handle = -1;
        rec.connect_baud = "LOCAL";
        return;
    }
    // Serial, telnet or a comm type of the host's own: the line is the descriptor of line 2.
    const std::string_view handle = line(2);
    if (handle.empty())
        throw DropFileRefused{"DOOR32.SYS line 2 holds no handle for the caller's line."};
    rec.line_handle = handle_number(handle);
    if (rec.line_handle < 0)
        throw DropFileRefused{"DOOR32.SYS handle \"" + std::string(handle) + "\" is not a descriptor number."};
    rec.com_port = 1;
}

void GETDOOR32(CallerRecord& rec, std::string_view path) {
    door32_from_lines(rec, read_text_lines(path), clock_now());
    if (rec.line_handle >= 0 && !line_handle_open(rec.line_handle))
        throw DropFileRefused{"DOOR32.SYS handle " + std::to_string(rec.line_handle) + " is not an open descriptor."};
}

}  // namespace varnelle
