// GTUSER.BBS (kind 9): one line of blank-separated fields, read only; the port and node come
// from the configuration file, and nothing is written back at exit.
#include <algorithm>
#include <array>

#include "dropfiles/drop_formats.h"
#include "dropfiles/text_fields.h"
#include "platform/door_error.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

constexpr int kBlanks = 9;  // b1 to b9 of the field pattern
constexpr int kMinutesPerDay = 1440;

// The position (0-based) of the next blank at or after `from`, npos when there is none.
std::size_t blank_from(std::string_view line, std::size_t from) {
    return from >= line.size() ? std::string_view::npos : line.find(' ', from);
}

}  // namespace

std::int32_t gtuser_security_level(char code) {
    if (code >= '0' && code <= '9') return 110 - code;
    if (code >= 'A' && code <= 'Z') return 117 - code;
    if (code >= 'a' && code <= 'z') return 123 - code;
    return 63;
}

void gtuser_from_line(CallerRecord& rec, std::string_view raw_line, const LocalTime& now) {
    rec.drop_file_type = drop_kind::kGtuserBbs;
    const std::string line = trim_blanks(raw_line);

    // b1 to b6 each the next blank; b7 the first blank from two past b6 (1-based b6 + 2);
    // b8 and b9 again the next blank. A field without its closing blank cannot be cut.
    std::array<std::size_t, kBlanks> b{};
    for (int k = 0; k < kBlanks; ++k) {
        const std::size_t from = k == 0 ? 0 : b[k - 1] + (k == 6 ? 2 : 1);
        b[k] = blank_from(line, from);
        if (b[k] == std::string_view::npos)
            throw DoorError{kIllegalFunctionCall, kPlaceGtuserLine, "GTUSER.BBS line without blank " + std::to_string(k + 1)};
    }
    // field k (2 to 9): from blank b(k-1) up to blank b(k)
    auto field = [&](int k) { return trim_blanks(std::string_view(line).substr(b[k - 2], b[k - 1] - b[k - 2])); };

    rec.security_level = gtuser_security_level(line.front());
    rec.first_name = field(2);
    rec.last_name = field(3) == ";" ? " " : field(3);
    const std::string speed = field(5);
    if (const auto comma = speed.find(','); comma == std::string::npos) {
        rec.connect_baud = speed;
    } else {
        rec.port_baud = trim_left(speed.substr(0, comma));
        rec.connect_baud = trim_right(speed.substr(comma + 1));
    }
    if (speed.find("LOCAL") != std::string::npos) rec.connect_baud = "LOCAL";
    if (field(6) == "ANSI") rec.colour = -1;
    rec.last_call_date = field(7);
    const std::int16_t limit_a = text_to_i16(field(8));
    const std::int16_t limit_b = text_to_i16(field(9));
    rec.logon_time = text_right(line, 5);
    rec.logon_minute = minute_of_hhmm(rec.logon_time);

    rec.user_name = rec.first_name + " " + rec.last_name;
    rec.screen_display = -1;
    // a logon before midnight and a start after it are minutes apart, not a day less
    int since_logon = minute_of_day(now) - rec.logon_minute;
    if (since_logon < 0) since_logon += kMinutesPerDay;
    rec.minutes_left_at_start = saturate_i16(static_cast<long long>(std::min(limit_a, limit_b)) - since_logon);
}

void GETGTUSER(CallerRecord& rec, std::string_view path) {
    const std::vector<std::string> lines = read_text_lines(path);
    gtuser_from_line(rec, lines.empty() ? std::string_view() : std::string_view(lines.front()), clock_now());
}

}  // namespace varnelle
