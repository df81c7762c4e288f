// The readers and writers of the drop-file formats: the nine the door writes back and DOOR32.SYS. Each format has a pure core between
// the file's lines or bytes and the caller record (the clock passed in), and the file-level
// reader and writer that the kind table calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dropfiles/caller_record.h"
#include "dropfiles/drop_kinds.h"
#include "platform/clock.h"

namespace varnelle {

// ---- PCBOARD.SYS, PCBOARD.DAT and the PCBoard users file (kind 1; kind 2 shares them)
inline constexpr std::size_t kPcboardSysSize = 128;
inline constexpr std::size_t kUsersFileRecordSize = 400;
inline constexpr std::size_t kPcboardDatLines = 119;

// Fills the PCBOARD.SYS fields of `kind` (1 or 2) from the file's bytes and holds them (the
// whole file, so that longer files keep their extra bytes). Throws DropFileRefused{""} when
// the connect speed is empty.
void pcboard_sys_from_bytes(CallerRecord& rec, std::span<const std::byte> bytes, int kind);
// The held PCBOARD.SYS bytes with the fields the door owns updated for `kind`.
std::vector<std::byte> pcboard_sys_to_bytes(const CallerRecord& rec, int kind);

// PCBOARD.DAT's place: PCBDAT when set and not empty, otherwise beside the drop file.
std::string pcboard_dat_path_for(std::string_view drop_path, int kind, const std::optional<std::string>& pcbdat);
// Takes the users-file path from PCBOARD.DAT's lines; fewer than 119 lines is DoorError 62.
void pcboard_dat_from_lines(CallerRecord& rec, const std::vector<std::string>& lines);

// Fills the users-file fields of `kind` from the caller's record (zero-extended to 400 bytes)
// and holds it; the update of the held record for kinds 1 and 2.
void users_record_from_bytes(CallerRecord& rec, std::span<const std::byte> bytes, int kind);
std::vector<std::byte> users_record_to_bytes(const CallerRecord& rec);

void GETPCBSYS(CallerRecord& rec, std::string_view path);
void PUTPCBSYS(const CallerRecord& rec, std::string_view path);
// Locates and reads PCBOARD.DAT for the drop file at `drop_path`.
void GETPCBDAT(CallerRecord& rec, std::string_view drop_path, int kind);
// Reads record `user_record_number` of the users file (a missing file or record reads as zeros).
void GETUSERREC(CallerRecord& rec, int kind);
// Writes the held users-file record back in place, at its own position.
void PUTUSERREC(const CallerRecord& rec);

// ---- USERS.SYS (kind 2)
inline constexpr std::size_t kUsersSysShortSize = 258;
inline constexpr std::size_t kUsersSysLongSize = 285;
inline constexpr int kUsersSysLongVersion = 1500;

// Day count with 1 January 1900 as day 1 and every year divisible by 4 a leap year.
std::uint16_t DAYNUMBER(int year, int month, int day);
// The PCBOARD.SYS that goes with a USERS.SYS: the path without its last nine characters,
// followed by "PCBOARD.SYS".
std::string users_sys_pcboard_path(std::string_view users_sys_path);
void users_sys_from_bytes(CallerRecord& rec, std::span<const std::byte> bytes);
std::vector<std::byte> users_sys_to_bytes(const CallerRecord& rec, const LocalTime& now);
void GETUSERSSYS(CallerRecord& rec, std::string_view path);
void PUTUSERSSYS(const CallerRecord& rec, std::string_view path);

// ---- DOOR.SYS (kind 3) and USERINFO.DAT (kind 8)
void door_sys_from_lines(CallerRecord& rec, const std::vector<std::string>& lines, const LocalTime& now);
std::vector<std::string> door_sys_to_lines(const CallerRecord& rec);
void GETDOORSYS(CallerRecord& rec, std::string_view path);
void PUTDOORSYS(const CallerRecord& rec, std::string_view path);

// The DOOR.SYS read before a USERINFO.DAT: the path with its last 12 characters replaced.
std::string userinfo_door_sys_path(std::string_view userinfo_path);
void userinfo_from_lines(CallerRecord& rec, const std::vector<std::string>& lines);
std::vector<std::string> userinfo_to_lines(const CallerRecord& rec);
void GETUSERINFO(CallerRecord& rec, std::string_view path);
void PUTUSERINFO(const CallerRecord& rec, std::string_view path);

// ---- CALLINFO.BBS (kind 4)
// Speed codes of line 2 both ways; a text the table does not hold stays as it is.
std::string callinfo_decode_speed(std::string_view code);
std::string callinfo_encode_speed(std::string_view baud);
void callinfo_from_lines(CallerRecord& rec, const std::vector<std::string>& lines);
std::vector<std::string> callinfo_to_lines(const CallerRecord& rec);
void GETCALLINFO(CallerRecord& rec, std::string_view path);
void PUTCALLINFO(const CallerRecord& rec, std::string_view path);

// ---- DORINFOx.DEF (kind 6) and GTUSER.BBS (kind 9, read only)
// The node in a DORINFOx.DEF name (any letter case): x of 1 to 9 is that node, A to F are 10
// to 15 and 0 is 10; two hex digits (DORINFO10.DEF to DORINFOFF.DEF) give 16 to 255; any
// other name gives 1.
std::int16_t dorinfo_node_for_path(std::string_view path);
// The node of a DORINFOhh.DEF name with two hex digits from 10 to FF, or 0 for any other name.
std::int16_t dorinfo_hex_node(std::string_view path);
void dorinfo_from_lines(CallerRecord& rec, const std::vector<std::string>& lines, std::string_view path,
                        const LocalTime& now);
std::vector<std::string> dorinfo_to_lines(const CallerRecord& rec);
void GETDORINFO(CallerRecord& rec, std::string_view path);
void PUTDORINFO(const CallerRecord& rec, std::string_view path);

// Security level for the first character of a GTUSER.BBS line.
std::int32_t gtuser_security_level(char code);
// Fills the record from the file's first line; a line without the nine blanks of its field
// pattern is DoorError 5. com_port and node are door start-up's (configuration lines 5, 6).
void gtuser_from_line(CallerRecord& rec, std::string_view line, const LocalTime& now);
void GETGTUSER(CallerRecord& rec, std::string_view path);

// ---- DOOR32.SYS (kind 11, read only)
// Fills the record from the file's 11 lines. For comm type 1 or 2, line 2 must hold a
// descriptor number: a line without one throws DropFileRefused with a message naming it.
void door32_from_lines(CallerRecord& rec, const std::vector<std::string>& lines, const LocalTime& now);
// Reads the file; a handle that is not an open descriptor is refused as well.
void GETDOOR32(CallerRecord& rec, std::string_view path);

// ---- SFDOORS.DAT (kind 7) and HALVIC.SYS (kind 10)
void sfdoors_from_lines(CallerRecord& rec, const std::vector<std::string>& lines, const LocalTime& now);
std::vector<std::string> sfdoors_to_lines(const CallerRecord& rec);
void GETSFDOORS(CallerRecord& rec, std::string_view path);
void PUTSFDOORS(const CallerRecord& rec, std::string_view path);

void halvic_from_lines(CallerRecord& rec, const std::vector<std::string>& lines, const LocalTime& now);
std::vector<std::string> halvic_to_lines(const CallerRecord& rec);
void GETHALVIC(CallerRecord& rec, std::string_view path);
void PUTHALVIC(const CallerRecord& rec, std::string_view path);

}  // namespace varnelle
