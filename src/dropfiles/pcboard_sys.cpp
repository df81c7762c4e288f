// PCBoard's drop file PCBOARD.SYS (kind 1), its system file PCBOARD.DAT and the caller's
// record in the PCBoard users file; PCBOARD.SYS, PCBOARD.DAT and the users file serve kind 2 too.
#include <unistd.h>

#include <cerrno>

#include "dropfiles/drop_check.h"
#include "dropfiles/drop_formats.h"
#include "dropfiles/text_fields.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/env.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

struct Field {
    std::size_t offset;
    std::size_t width;
};

// PCBOARD.SYS: switches are "-1" (on) or " 0" (off); integers are 2 bytes, little-endian.
constexpr Field kDisplay{0, 2};
constexpr Field kPrinter{2, 2};
constexpr Field kPageBell{4, 2};
constexpr Field kCallerAlarm{6, 2};
constexpr Field kSysopFlag{8, 1};
constexpr Field kErrorCorrected{9, 2};
constexpr Field kGraphics{11, 1};
constexpr Field kNodeChat{12, 1};
constexpr Field kPortBaud{13, 5};
constexpr Field kConnectBaud{18, 5};
constexpr std::size_t kRecordNumber = 23;
constexpr Field kFirstName{25, 15};
constexpr Field kPassword{40, 12};
constexpr std::size_t kLogonMinute = 52;
constexpr std::size_t kMinutesUsed = 54;
constexpr Field kLogonTime{56, 5};
constexpr std::size_t kTimeLimit = 61;
constexpr std::size_t kDownloadK = 63;  // kilobytes
constexpr Field kConference{65, 1};
constexpr Field kLanguage{80, 4};
constexpr Field kFullName{84, 25};
constexpr std::size_t kMinutesLeft = 109;
constexpr std::size_t kNodeByte = 111;
constexpr std::size_t kComPortDigit = 125;
static_assert(kComPortDigit < kPcboardSysSize);

// The users-file record.
constexpr Field kUfCity{25, 24};
constexpr Field kUfDataPhone{61, 13};
constexpr Field kUfHomePhone{74, 13};
constexpr Field kUfLastCall{87, 6};  // yymmdd
constexpr Field kUfExpert{98, 1};
constexpr Field kUfProtocol{99, 1};
constexpr Field kUfLastScan{101, 6};
constexpr std::size_t kUfSecurity = 107;  // one byte
constexpr std::size_t kUfTimesOn = 108;
constexpr std::size_t kUfPageLength = 110;  // one byte
constexpr std::size_t kUfUploads = 111;
constexpr std::size_t kUfDownloads = 113;
constexpr Field kUfComment{123, 30};
constexpr std::size_t kUfElapsed = 183;  // minutes used today
constexpr Field kUfExpiry{185, 6};        // yymmdd
static_assert(kUfExpiry.offset + kUfExpiry.width <= kUsersFileRecordSize);


std::string chars(std::span<const std::byte> b, Field f) { return field_chars(b, f.offset, f.width); }
std::string trimmed(std::span<const std::byte> b, Field f) { return trim_field(chars(b, f)); }
std::int16_t toggle(std::span<const std::byte> b, Field f) { return chars(b, f) == "-1" ? -1 : 0; }

void put_toggle(std::span<std::byte> b, Field f, std::int16_t v) {
    put_field(b, f.offset, f.width, number_text_blank(v));
}

// A one-character field written from a text: its first character, a blank when empty.
void put_char(std::span<std::byte> b, Field f, std::string_view text) {
    put_field(b, f.offset, f.width, text.empty() ? std::string_view(" ") : text.substr(0, 1));
}

std::string date_from_yymmdd(std::string_view yymmdd) {
    return text_mid(yymmdd, 3, 2) + "-" + text_mid(yymmdd, 5, 2) + "-" + text_left(yymmdd, 2);
}

std::string yymmdd_from_date(std::string_view mmddyy) {
    return text_right(mmddyy, 2) + text_left(mmddyy, 2) + text_mid(mmddyy, 4, 2);
}

}  // namespace

void pcboard_sys_from_bytes(CallerRecord& rec, std::span<const std::byte> bytes, int kind) {
    rec.drop_file_type = static_cast<std::int16_t>(kind);
    rec.pcboard_sys_block = zero_extended({bytes.begin(), bytes.end()}, kPcboardSysSize);
    const std::span<const std::byte> b = rec.pcboard_sys_block;

    rec.port_baud = trimmed(b, kPortBaud);
    rec.connect_baud = to_upper(trimmed(b, kConnectBaud));
    if (rec.connect_baud.empty()) throw DropFileRefused{.message = {}, .reason = "no connect speed"};
    if (kind == drop_kind::kPcboardSys && !is_caller_name(trimmed(b, kFullName)))
        throw DropFileRefused{.message = {}, .reason = "no caller name", .damaged = true};

    rec.screen_display = toggle(b, kDisplay);
    rec.printer_on = toggle(b, kPrinter);
    rec.page_bell = toggle(b, kPageBell);
    rec.caller_alarm = toggle(b, kCallerAlarm);
    rec.sysop_flag_char = trimmed(b, kSysopFlag);
    rec.error_correcting = chars(b, kErrorCorrected) == "-1" ? 1 : 0;
    if (chars(b, kGraphics) == "Y") {
        rec.graphics_text = "Y";
        rec.colour = -1;
    } else {
        rec.graphics_text = "N";
        rec.colour = 0;
    }
    rec.node_chat_status = chars(b, kNodeChat);
    rec.user_record_number = get_i16(b, kRecordNumber);
    rec.first_name = trimmed(b, kFirstName);
    rec.logon_minute = get_i16(b, kLogonMinute);
    rec.logon_time = trimmed(b, kLogonTime);
    rec.time_limit = get_i16(b, kTimeLimit);
    rec.download_limit_bytes = static_cast<std::int32_t>(get_i16(b, kDownloadK)) * 1024;
    rec.door_conference = chars(b, kConference);
    rec.minutes_left_at_start = get_i16(b, kMinutesLeft);
    rec.node = std::to_integer<std::int16_t>(b[kNodeByte]);
    const char port = static_cast<char>(b[kComPortDigit]);
    rec.com_port = (port >= '0' && port <= '9') ? static_cast<std::int16_t>(port - '0') : 0;
    if (kind == drop_kind::kPcboardSys) {
        rec.password = trimmed(b, kPassword);
        rec.minutes_used = get_i16(b, kMinutesUsed);
        rec.language = chars(b, kLanguage);
        rec.user_name = trimmed(b, kFullName);
    }
}

std::vector<std::byte> pcboard_sys_to_bytes(const CallerRecord& rec, int kind) {
    std::vector<std::byte> out = zero_extended(rec.pcboard_sys_block, kPcboardSysSize);
    const std::span<std::byte> b = out;
    put_toggle(b, kDisplay, rec.screen_display);
    put_toggle(b, kPrinter, rec.printer_on);
    put_toggle(b, kPageBell, rec.page_bell);
    put_toggle(b, kCallerAlarm, rec.caller_alarm);
    put_char(b, kSysopFlag, rec.sysop_flag_char);
    put_char(b, kGraphics, rec.graphics_text);
    put_char(b, kNodeChat, rec.node_chat_status);
    put_u16(b, kMinutesLeft, static_cast<std::uint16_t>(rec.minutes_left));
    put_u16(b, kDownloadK, static_cast<std::uint16_t>(saturate_i16(rec.download_limit_bytes / 1024)));
    put_u16(b, kMinutesUsed, static_cast<std::uint16_t>(rec.minutes_used));
    if (kind == drop_kind::kPcboardSys) put_field(b, kLanguage.offset, kLanguage.width, trim_field(rec.language));
    return out;
}

std::string pcboard_dat_path_for(std::string_view drop_path, int kind, const std::optional<std::string>& pcbdat) {
    if (pcbdat && !pcbdat->empty()) return *pcbdat;
    const std::size_t cut = kind == drop_kind::kPcboardSys ? 3 : 9;
    const std::string base = drop_path.size() >= cut ? text_left(drop_path, drop_path.size() - cut) : std::string();
    return base + (kind == drop_kind::kPcboardSys ? "DAT" : "PCBOARD.DAT");
}

void pcboard_dat_from_lines(CallerRecord& rec, const std::vector<std::string>& lines) {
    if (lines.size() < kPcboardDatLines)
        throw DoorError{kInputPastEnd, kPlacePcboardDat,
                        (rec.pcboard_dat_path.empty() ? std::string("PCBOARD.DAT")
                                                      : dos_file_label(rec.pcboard_dat_path)) +
                            " has " + std::to_string(lines.size()) + " lines of the " +
                            std::to_string(kPcboardDatLines) + " the door reads"};
    rec.users_file_path = trim_blanks(line_of(lines, 29));
    // Line 78 at -1 would make a blank sysop flag "X"; the flag is held without its blank, so
    // the test never holds and a blank flag goes back to the host blank, as it came.
    if (text_to_i16(trim_blanks(line_of(lines, 78))) == -1 && rec.sysop_flag_char == " ") rec.sysop_flag_char = "X";
}

void users_record_from_bytes(CallerRecord& rec, std::span<const std::byte> bytes, int kind) {
    rec.users_file_record = zero_extended({bytes.begin(), bytes.end()}, kUsersFileRecordSize);
    rec.users_file_record.resize(kUsersFileRecordSize);
    const std::span<const std::byte> b = rec.users_file_record;
    // A zero byte in a date counts as a blank; the six characters are otherwise kept as they
    // stand, so that any value goes back unchanged.
    rec.last_call_date = date_from_yymmdd(nul_to_blank(chars(b, kUfLastCall)));
    rec.last_scan_date = trimmed(b, kUfLastScan);
    rec.expiration_date = trimmed(b, kUfExpiry);
    if (kind != 1) return;
    rec.city = trimmed(b, kUfCity);
    rec.data_phone = trimmed(b, kUfDataPhone);
    rec.home_phone = trimmed(b, kUfHomePhone);
    rec.expert_mode = trimmed(b, kUfExpert);
    rec.default_protocol = trimmed(b, kUfProtocol);
    rec.security_level = std::to_integer<std::int32_t>(b[kUfSecurity]);
    rec.times_on = get_i16(b, kUfTimesOn);
    rec.page_length = std::to_integer<std::int16_t>(b[kUfPageLength]);
    rec.uploads = get_i16(b, kUfUploads);
    rec.downloads = get_i16(b, kUfDownloads);
    rec.comment = chars(b, kUfComment);
    rec.elapsed_time_on = get_i16(b, kUfElapsed);
}

std::vector<std::byte> users_record_to_bytes(const CallerRecord& rec) {
    std::vector<std::byte> out = zero_extended(rec.users_file_record, kUsersFileRecordSize);
    out.resize(kUsersFileRecordSize);
    const std::span<std::byte> b = out;
    auto put = [&](Field f, std::string_view text) { put_field(b, f.offset, f.width, text); };
    put(kUfCity, rec.city);
    put(kUfDataPhone, rec.data_phone);
    put(kUfHomePhone, rec.home_phone);
    put(kUfLastCall, yymmdd_from_date(rec.last_call_date));
    put(kUfExpert, rec.expert_mode);
    put(kUfProtocol, rec.default_protocol);
    put(kUfLastScan, rec.last_scan_date);
    b[kUfSecurity] = static_cast<std::byte>(saturate_byte(rec.security_level));
    put_u16(b, kUfTimesOn, static_cast<std::uint16_t>(rec.times_on));
    b[kUfPageLength] = static_cast<std::byte>(saturate_byte(rec.page_length));
    put_u16(b, kUfUploads, static_cast<std::uint16_t>(rec.uploads & 0xFFFF));
    put_u16(b, kUfDownloads, static_cast<std::uint16_t>(rec.downloads & 0xFFFF));
    put(kUfComment, rec.comment);
    put(kUfExpiry, rec.expiration_date);
    return out;
}

void GETPCBDAT(CallerRecord& rec, std::string_view drop_path, int kind) {
    rec.pcboard_dat_path = pcboard_dat_path_for(drop_path, kind, env_get("PCBDAT"));
    pcboard_dat_from_lines(rec, read_text_lines(rec.pcboard_dat_path));
}

void GETUSERREC(CallerRecord& rec, int kind) {
    const std::int64_t number = rec.user_record_number;
    if (number < 1)
        throw DoorError{kBadRecordNumber, kPlaceUsersRecordNumber,
                        dos_file_label(rec.users_file_path) + ": the drop file names user record " +
                            std::to_string(number)};
    std::vector<std::byte> bytes(kUsersFileRecordSize, std::byte{0});
    // A users file that is missing or ends before the caller's record reads as zeros; opening
    // it only when it exists keeps the reader from creating it.
    if (dos_exists(rec.users_file_path)) {
        const RecordFile file(rec.users_file_path, kUsersFileRecordSize);
        const off_t offset = static_cast<off_t>((number - 1) * static_cast<std::int64_t>(kUsersFileRecordSize));
        if (pread_full(file.fd(), bytes.data(), bytes.size(), offset) == -1)
            throw_file_error(errno, rec.users_file_path, kPlaceUsersRecordRead);
    }
    users_record_from_bytes(rec, bytes, kind);
}

void PUTUSERREC(const CallerRecord& rec) {
    const std::vector<std::byte> bytes = users_record_to_bytes(rec);
    RecordFile file(rec.users_file_path, kUsersFileRecordSize, Links::kRefuse);
    file.write(rec.user_record_number, bytes);
}

void GETPCBSYS(CallerRecord& rec, std::string_view path) {
    pcboard_sys_from_bytes(rec, read_whole_file(path), drop_kind::kPcboardSys);
    GETPCBDAT(rec, path, drop_kind::kPcboardSys);
    GETUSERREC(rec, drop_kind::kPcboardSys);
}

void PUTPCBSYS(const CallerRecord& rec, std::string_view path) {
    PUTUSERREC(rec);
    replace_file_atomic(path, std::span<const std::byte>(pcboard_sys_to_bytes(rec, drop_kind::kPcboardSys)));
}

}  // namespace varnelle
