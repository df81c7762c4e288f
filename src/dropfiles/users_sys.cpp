// PCBoard's USERS.SYS (kind 2): the caller's record as the host hands it to doors, in a short
// (258-byte) and a long (285-byte) form, read with PCBOARD.SYS beside it and the users file.
#include "dropfiles/drop_formats.h"
#include "dropfiles/text_fields.h"
#include "platform/dos_path.h"
#include "platform/record_file.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

// Moves a caller's record between fixed byte offsets and CallerRecord fields. GETUSERSSYS fills
// the record from PCBOARD.SYS, the users file and then USERS.SYS, and PUTUSERSSYS writes all three
// back. The link between the two directions is rec.users_sys_block: reading keeps the raw bytes
// there, and writing starts from that copy and overlays chosen fields. The stored version picks
// the short or long layout both ways, so version and block must stay together.
struct Field {
    std::size_t offset;
    std::size_t width;
};

constexpr std::size_t kVersion = 0;
constexpr std::size_t kUpdateMark = 39;  // last byte of the 40-byte header
constexpr Field kName{40, 26};
constexpr Field kCity{66, 25};
constexpr Field kPassword{91, 13};
constexpr Field kDataPhone{104, 14};
constexpr Field kHomePhone{118, 14};
constexpr Field kLastTimeOn{134, 6};
constexpr std::size_t kExpert = 140;  // byte value 1 = yes
constexpr Field kProtocol{141, 1};
constexpr std::size_t kSecurity = 145;
constexpr std::size_t kTimesOn = 147;
constexpr std::size_t kPageLength = 149;  // one byte
constexpr std::size_t kUploads = 150;
constexpr std::size_t kDownloads = 152;
constexpr std::size_t kBytesToday = 154;  // 4 bytes
constexpr Field kComment{158, 31};
constexpr std::size_t kElapsed = 220;     // minutes used today
constexpr std::size_t kExpiryDay = 222;   // DAYNUMBER
constexpr std::size_t kExpiredSecurity = 224;
constexpr std::size_t kLastConference = 226;
constexpr std::size_t kBytesDown = 228;   // 4 bytes
constexpr std::size_t kBytesUp = 232;     // 4 bytes
constexpr std::size_t kDeleteFlag = 236;  // one byte
constexpr std::size_t kMessagesRead = 250;  // 4 bytes
constexpr std::size_t kMessagesLeft = 254;  // 4 bytes
// The character '0' here means the caller has no alias; with any other value the alias field is
// read.
constexpr std::size_t kAliasMarker = 258;   // long form only
constexpr Field kAlias{259, 26};             // long form only
static_assert(kMessagesLeft + 4 == kUsersSysShortSize);
static_assert(kAlias.offset + kAlias.width == kUsersSysLongSize);

// Days of a common year before each month; DAYNUMBER accounts for 29 February through its year
// term.
constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool long_form(std::int16_t version) { return version >= kUsersSysLongVersion; }
std::size_t form_size(std::int16_t version) { return long_form(version) ? kUsersSysLongSize : kUsersSysShortSize; }

// Fields marked to have every zero byte count as a blank before trimming.
std::string blanked(std::span<const std::byte> b, Field f) { return trim_field(field_chars(b, f.offset, f.width)); }
// Fields that may end early with a zero byte.
std::string up_to_nul(std::span<const std::byte> b, Field f) { return get_text(b, f.offset, f.width); }

}  // namespace

// Counts days in hundredths, 365.25 days a year, so the division drops the quarter days. The
// result keeps only its low 16 bits, and a month outside 1 to 12 adds no month days.
std::uint16_t DAYNUMBER(int year, int month, int day) {
    std::int64_t p = static_cast<std::int64_t>(year) * 36525;
    // The product is a multiple of 100 just when the year divides by 4. Taking 1 off in January
    // and February makes the division land a day lower, as the leap day is still to come: 29
    // February 2024 gives 45290 + 29 + 31 = 45350, and 1 March gives 45291 + 1 + 59 = 45351.
    if (p % 100 == 0 && month < 3) p -= 1;
    p = (p - 1900LL * 36525) / 100;
    p += day;
    if (month >= 1 && month <= 12) p += kDaysBeforeMonth[month - 1];
    return static_cast<std::uint16_t>(p & 0xFFFF);
}

// Cuts by length alone, without checking the name, so the directory keeps its separator:
// "/node1/USERS.SYS" gives "/node1/PCBOARD.SYS". A path shorter than nine characters gives the
// bare file name.
std::string users_sys_pcboard_path(std::string_view users_sys_path) {
    const std::size_t cut = 9;  // "USERS.SYS"
    return (users_sys_path.size() >= cut ? text_left(users_sys_path, users_sys_path.size() - cut) : std::string()) +
           "PCBOARD.SYS";
}

void users_sys_from_bytes(CallerRecord& rec, std::span<const std::byte> bytes) {
    // The version must come first, because it and not the file's length decides the form. Padding
    // to two bytes lets even an empty input be read.
    rec.users_sys_version = get_i16(zero_extended({bytes.begin(), bytes.end()}, 2), kVersion);
    // Padding to the full form keeps every fixed offset below in range when the file is cut short.
    rec.users_sys_block = zero_extended({bytes.begin(), bytes.end()}, form_size(rec.users_sys_version));
    // A view into the record's own block, so the block must not be reassigned while the fields are
    // read.
    const std::span<const std::byte> b = rec.users_sys_block;
    rec.user_name = blanked(b, kName);
    rec.city = blanked(b, kCity);
    rec.password = blanked(b, kPassword);
    rec.data_phone = trim_blanks(up_to_nul(b, kDataPhone));
    rec.home_phone = trim_blanks(up_to_nul(b, kHomePhone));
    rec.last_time_on = up_to_nul(b, kLastTimeOn);
    rec.expert_mode = std::to_integer<int>(b[kExpert]) == 1 ? "Y" : "N";
    rec.default_protocol = up_to_nul(b, kProtocol);
    rec.security_level = get_i16(b, kSecurity);
    rec.times_on = get_i16(b, kTimesOn);
    rec.page_length = std::to_integer<std::int16_t>(b[kPageLength]);
    rec.uploads = get_i16(b, kUploads);
    rec.downloads = get_i16(b, kDownloads);
    rec.download_bytes_today = get_i32(b, kBytesToday);
    rec.comment = blanked(b, kComment);
    rec.elapsed_time_on = get_i16(b, kElapsed);
    rec.expired_security_level = get_i16(b, kExpiredSecurity);
    rec.last_conference = get_i16(b, kLastConference);
    rec.download_bytes_total = get_i32(b, kBytesDown);
    rec.upload_bytes_total = get_i32(b, kBytesUp);
    rec.delete_flag = std::to_integer<std::int16_t>(b[kDeleteFlag]);
    rec.messages_read = get_i32(b, kMessagesRead);
    rec.messages_left = get_i32(b, kMessagesLeft);
    // Cleared first, so an alias set earlier does not survive a short form or a '0' marker.
    rec.alias.clear();
    if (long_form(rec.users_sys_version) && static_cast<char>(b[kAliasMarker]) != '0') rec.alias = blanked(b, kAlias);
}

// Fields not put here, such as name, city, password, phones and comment, go back as they stand in
// the block; changing them in rec alone does not alter the output.
std::vector<std::byte> users_sys_to_bytes(const CallerRecord& rec, const LocalTime& now) {
    std::vector<std::byte> out = zero_extended(rec.users_sys_block, form_size(rec.users_sys_version));
    const std::span<std::byte> b = out;
    b[kUpdateMark] = std::byte{1};
    put_field(b, kLastTimeOn.offset, kLastTimeOn.width, clock_hhmm(now));
    // an empty protocol goes back as the zero byte that ends a text early
    put_field(b, kProtocol.offset, kProtocol.width, rec.default_protocol, '\0');
    put_u16(b, kSecurity, static_cast<std::uint16_t>(rec.security_level & 0xFFFF));
    // Held to one byte by saturating: a plain cast would turn 300 into 44.
    b[kPageLength] = static_cast<std::byte>(saturate_byte(rec.page_length));
    put_u16(b, kUploads, static_cast<std::uint16_t>(rec.uploads & 0xFFFF));
    put_u16(b, kDownloads, static_cast<std::uint16_t>(rec.downloads & 0xFFFF));
    put_u32(b, kBytesToday, static_cast<std::uint32_t>(rec.download_bytes_today));
    // The session's minutes are added only in the output. Since rec is unchanged, writing it twice
    // does not count them twice, but elapsed_time_on must not already include them.
    put_u16(b, kElapsed, static_cast<std::uint16_t>(saturate_i16(rec.elapsed_time_on + rec.time_taken)));
    const std::string& expiry = rec.expiration_date;  // six digits year, month, day
    // "991231" splits into 99 + 1900, 12 and 31, which DAYNUMBER turns into 36159 + 31 + 334 =
    // 36524.
    put_u16(b, kExpiryDay,
            DAYNUMBER(text_to_i16(text_left(expiry, 2)) + 1900, text_to_i16(text_mid(expiry, 3, 2)),
                      text_to_i16(text_mid(expiry, 5, 2))));
    put_u16(b, kLastConference, static_cast<std::uint16_t>(rec.last_conference));
    put_u32(b, kBytesDown, static_cast<std::uint32_t>(rec.download_bytes_total));
    put_u32(b, kBytesUp, static_cast<std::uint32_t>(rec.upload_bytes_total));
    b[kDeleteFlag] = static_cast<std::byte>(saturate_byte(rec.delete_flag));
    put_u32(b, kMessagesRead, static_cast<std::uint32_t>(rec.messages_read));
    put_u32(b, kMessagesLeft, static_cast<std::uint32_t>(rec.messages_left));
    // The short form ends before the alias offset, so this put would run past the buffer there.
    if (long_form(rec.users_sys_version)) put_field(b, kAlias.offset, kAlias.width, rec.alias);
    return out;
}

void GETUSERSSYS(CallerRecord& rec, std::string_view path) {
    rec.drop_file_type = drop_kind::kUsersSys;
    const std::string pcboard_sys = users_sys_pcboard_path(path);
    // PCBOARD.SYS is required: a missing or short one refuses the drop file before any caller
    // fields are filled.
    if (!dos_exists(pcboard_sys)) throw DropFileRefused{"Error reading PCBOARD.SYS"};
    const std::vector<std::byte> pcb = read_whole_file(pcboard_sys);
    if (pcb.size() < kPcboardSysSize) throw DropFileRefused{"Error reading PCBOARD.SYS"};
    pcboard_sys_from_bytes(rec, pcb, drop_kind::kUsersSys);
    GETPCBDAT(rec, path, drop_kind::kUsersSys);
    // USERS.SYS is decoded after this, so its values replace whatever the earlier sources set in
    // the same fields.
    GETUSERREC(rec, drop_kind::kUsersSys);
    // a missing USERS.SYS reads as zero bytes: version 0, the short form
    users_sys_from_bytes(rec, dos_exists(path) ? read_whole_file(path) : std::vector<std::byte>{});
}

// The users file goes first and USERS.SYS last; if a step throws, the later ones do not run.
void PUTUSERSSYS(const CallerRecord& rec, std::string_view path) {
    PUTUSERREC(rec);
    replace_file_atomic(users_sys_pcboard_path(path), std::span<const std::byte>(pcboard_sys_to_bytes(rec, drop_kind::kUsersSys)));
    replace_file_atomic(path, std::span<const std::byte>(users_sys_to_bytes(rec, clock_now())));
}

}  // namespace varnelle
