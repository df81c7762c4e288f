// CALLINFO.BBS (kind 4): 36 lines, read at start-up and rewritten in the same order at exit;
// line 2 holds the connect speed as a one-digit code.
#include <algorithm>

#include "dropfiles/drop_formats.h"
#include "dropfiles/line_layout.h"
#include "dropfiles/text_fields.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

// Moves the 36 lines between the file and the caller record. The layout table handles lines that
// map straight onto one field or are just carried; code handles those that need decoding, a
// fallback or a second field. Reading keeps the raw text beside values parsed from it, and writing
// returns that raw text, so parsing a stamp does not reformat it. Both directions share the table
// and the speed codes, so a change there affects reading and writing alike.
constexpr std::size_t kCallInfoLines = 36;

struct SpeedCode {
    std::string_view code;
    std::string_view baud;
};

// Searched by code when reading and by speed when writing, so both columns must stay free of
// duplicates for a value to survive the round trip.
constexpr SpeedCode kSpeeds[] = {
    {.code = "0", .baud = "2400"},  {.code = "1", .baud = "300"},    {.code = "2", .baud = "1200"},
    {.code = "3", .baud = "9600"},  {.code = "4", .baud = "19200"},  {.code = "5", .baud = "LOCAL"},
};

using R = CallerRecord;
using enum LineKind;

// Lines 2, 5, 6, 11, 18, 28, 29, 31, 33 and 35 are read and written in code.
constexpr LineField kLayout[] = {
    {.line = 1, .kind = text, .text = &R::user_name},
    {.line = 3, .kind = text, .text = &R::city},
    {.line = 4, .kind = i32, .i32 = &R::security_level},
    {.line = 7, .kind = text, .text = &R::password},
    {.line = 8, .kind = i16, .i16 = &R::user_record_number},
    {.line = 9, .kind = i16, .i16 = &R::minutes_used},
    {.line = 10, .kind = carried},
    {.line = 12, .kind = text, .text = &R::conferences},
    {.line = 13, .kind = i32, .i32 = &R::files_today},
    {.line = 14, .kind = i32, .i32 = &R::download_k_limit},
    {.line = 15, .kind = i32, .i32 = &R::download_k_today},
    {.line = 16, .kind = carried_i32},
    {.line = 17, .kind = text, .text = &R::home_phone},
    {.line = 19, .kind = text, .text = &R::expert_mode},
    {.line = 20, .kind = text, .text = &R::default_protocol},
    {.line = 21, .kind = text, .text = &R::last_scan_date},
    {.line = 22, .kind = i16, .i16 = &R::times_on},
    {.line = 23, .kind = i16, .i16 = &R::page_length},
    {.line = 24, .kind = carried},
    {.line = 25, .kind = i32, .i32 = &R::uploads},
    {.line = 26, .kind = i32, .i32 = &R::downloads},
    {.line = 27, .kind = carried},
    {.line = 30, .kind = text, .text = &R::birth_date},
    {.line = 32, .kind = carried},
    {.line = 34, .kind = carried},
    {.line = 36, .kind = carried},
};

}  // namespace

// A code outside the table passes through as it stands: "3" becomes "9600", but "7" stays "7" and
// is later written back as "7".
std::string callinfo_decode_speed(std::string_view code) {
    for (const SpeedCode& s : kSpeeds)
        if (s.code == code) return std::string(s.baud);
    return std::string(code);
}

std::string callinfo_encode_speed(std::string_view baud) {
    for (const SpeedCode& s : kSpeeds)
        if (s.baud == baud) return std::string(s.code);
    return std::string(baud);
}

void callinfo_from_lines(CallerRecord& rec, const std::vector<std::string>& file_lines) {
    rec.drop_file_type = drop_kind::kCallinfoBbs;
    const std::vector<std::string> lines = trimmed_lines(file_lines, kCallInfoLines);
    rec.carried_lines = lines;
    auto line = [&](std::size_t n) { return line_of(lines, n); };

    read_line_fields(rec, kLayout, lines);
    rec.connect_baud = callinfo_decode_speed(line(2));
    rec.minutes_left_at_start = text_to_i16(line(5));
    rec.graphics_text = line(6);
    // The match is exact, so any other spelling or case leaves colour off.
    rec.colour = rec.graphics_text == "COLOR" ? -1 : 0;
    rec.logon_stamp = line(11);
    rec.logon_time = trim_blanks(text_left(rec.logon_stamp, 5));
    rec.logon_minute = minute_of_hhmm(rec.logon_time);
    rec.last_call_stamp = line(18);
    rec.last_call_date = text_left(rec.last_call_stamp, 8);
    for (char& c : rec.last_call_date)
        if (c == '/') c = '-';
    rec.connect_type_text = line(28);
    rec.com_port_text = line(29);
    // "COM1", or the bare port number "1" that some hosts write
    const bool com = to_upper(text_left(rec.com_port_text, 3)) == "COM";
    rec.com_port = text_to_i16(com ? text_mid(rec.com_port_text, 4) : rec.com_port_text);
    // An empty line leaves the record's earlier port_baud in place.
    if (!line(31).empty()) rec.port_baud = line(31);
    if (!line(33).empty()) {
        rec.error_correcting_text = line(33);
        if (rec.error_correcting_text.find("MNP") != std::string::npos) rec.error_correcting = -1;
    }
    // An empty, zero or negative node number becomes 1.
    rec.node = line(35).empty() ? 1 : std::max<std::int16_t>(1, text_to_i16(line(35)));

    // line 2's code "5" has already given "LOCAL"
    if (to_upper(rec.connect_type_text) == "LOCAL") rec.connect_baud = "LOCAL";
    if (rec.com_port < 1 || rec.com_port > 15) {
        rec.com_port = 0;
        rec.connect_baud = "LOCAL";
    }
    rec.screen_display = -1;
}

std::vector<std::string> callinfo_to_lines(const CallerRecord& rec) {
    std::vector<std::string> out(kCallInfoLines);
    write_line_fields(rec, kLayout, out);
    out[1] = callinfo_encode_speed(rec.connect_baud);
    out[4] = number_text(rec.minutes_left);
    out[5] = rec.graphics_text;
    out[10] = rec.logon_stamp;
    out[17] = rec.last_call_stamp;
    out[27] = rec.connect_type_text;
    out[28] = rec.com_port_text;
    out[30] = rec.port_baud;
    out[32] = rec.error_correcting_text;
    out[34] = number_text(rec.node);
    return out;
}

void GETCALLINFO(CallerRecord& rec, std::string_view path) { callinfo_from_lines(rec, read_text_lines(path)); }

// Needs a record filled by the reader, since carried lines have no other source.
void PUTCALLINFO(const CallerRecord& rec, std::string_view path) { write_text_lines(path, callinfo_to_lines(rec)); }

}  // namespace varnelle
