// The host's own files read in place: node and system settings, the door record, the
// conference file, the pointer file and the network names, with the lookups on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnelle {

inline constexpr std::size_t kSysdat2RecordLength = 256;
inline constexpr std::size_t kSysdat1RecordLength = 4096;
inline constexpr std::size_t kDoorRecordLength = 42;
inline constexpr std::size_t kConferenceRecordLength = 1024;
inline constexpr std::size_t kPointerRecordLength = 13;
inline constexpr std::size_t kNetworkRecordLength = 256;

// Field offsets.
inline constexpr std::size_t kSysdat2SystemDir = 0;       // text, 81
inline constexpr std::size_t kSysdat1SysopLevel = 1443;   // i16
inline constexpr std::size_t kDoorConference = 4;         // i16
inline constexpr std::size_t kDoorNodeFlags = 32;         // u8; 0x40 = hang up
inline constexpr std::size_t kConfName = 0;               // text, 41
inline constexpr std::size_t kConfRequiredLevel = 41;     // i16
inline constexpr std::size_t kConfTotal = 47;             // i32
inline constexpr std::size_t kConfNetworkBits1 = 51;      // u8: networks 1-8
inline constexpr std::size_t kConfNetworkBits2 = 52;      // u8: networks 9-16
inline constexpr std::size_t kConfFlags = 53;             // u8
inline constexpr std::size_t kPointerLastRead = 0;        // i32
inline constexpr std::size_t kPointerFlags = 12;          // u8; 0x01 = member
inline constexpr std::size_t kNetworkName = 0;            // text, 41

inline constexpr std::uint8_t kConfNetworked = 0x01;
inline constexpr std::uint8_t kConfPrivate = 0x02;
inline constexpr std::uint8_t kConfAliases = 0x08;
inline constexpr std::uint8_t kHangUpFlag = 0x40;
inline constexpr std::uint8_t kMemberFlag = 0x01;

// A text field of `width` bytes cut at its NUL; a field without a NUL within its width is a
// run-time error (DoorError 5), whose detail names `where` ("H:\HALVIC\MWORK\MCONF.DAT
// record 3") and the field's offset.
std::string get_text_strict(std::span<const std::byte> rec, std::size_t offset, std::size_t width,
                            std::string_view where = {});

// Start-up reads: the system directory from node directory + "SYSDAT2.DAT" and the sysop
// security level from system directory + "SYSDAT1.DAT".
std::string read_system_directory(std::string_view node_directory);
std::int16_t read_sysop_security_level(std::string_view system_directory);

// The caller's user record number as the pointer file counts it: the record's
// user_record_number; in local mode with no number, 1 (the sysop's record). 0 means the
// caller has no pointer record: pointers read as 0, membership as 0, nothing is written.
int pointer_user();

// Conference code: four digits with leading zeros; 1000 and above their own digits.
std::string conference_code(int n);

// Lookups on conference record n of MCONF.DAT (browser.conference_file_path).
std::int16_t required_level(int n);
int is_networked(int n);
int is_private(int n);
int allows_aliases(int n);
std::string conference_name_of(int n);
// Pointer record (u, n) of USERS.SPM with browser.conference_count conferences per user.
std::int64_t pointer_record_number(int u, int n);
int is_member(int u, int n);
std::int32_t last_read_pointer(int u, int n);
// A record past the end of USERS.SPM (a user the host has not yet given records) reads as
// pointer 0 and not a member; a record cut short by the end is "Input Past End".
// Writes `message_number` into the pointer record (u, n): its 4 bytes alone, so the rest of
// the record stays as the host or another node left it. The record's 13 bytes are locked
// (fcntl) and the record read afresh first: a higher pointer there that this visit did not
// write (another node raised it, perhaps on another machine) stays; one this visit wrote
// gives way (reading 10 and then 9 leaves 9). A file system without locks is told once a
// visit and the write goes on without the lock. A new user's write first extends the
// file with zero records up to and including theirs. Does nothing for u = 0. The host gives
// a user pointer records as it makes the user, so a new user lies at most a few users past
// the file's end: a write for a user more than kMostNewPointerUsers past it (and past the
// host's user count, where its users file gives one) is not made, and the diagnostics say
// so once a visit; a user number of 32,767 (a drop file's 2,147,483,647 cut to 16 bits)
// would otherwise grow the file by megabytes of zeros.
void write_last_read_pointer(int u, int n, std::int32_t message_number);
// At start-up: whether the pointer file's file system takes locks (an fcntl probe); where it
// does not, the diagnostics say so (once a visit, the first write saying it otherwise) and
// pointers are written without the lock. A missing file is left to the first write.
void check_pointer_locking();
inline constexpr int kMostNewPointerUsers = 1000;
// The users in the host's users file (records of 400 bytes) where the drop file named one
// (PCBOARD.SYS, USERS.SYS), else 0.
int host_user_count();
// " <NET1, NET3>" + " <Alias>" as the list screen, reader and thread list show it.
std::string network_tag(int n);
// NETWORK.DAT: number of networks and the name of network m.
std::int64_t network_count();
std::string network_name(int m);
// security level, message count not 0, not private or a member.
bool may_enter(int n);

// Door record (browser.door_record_path): reads record 1 into browser.door_record and
// returns its current conference.
std::int16_t read_door_conference();
// Writes record 1 back whole as read at the last conference entry with `n` at offset 4.
void write_door_conference(int n);
// Sets bit 0x40 of byte 32 of record 1 by a one-byte read and write.
void set_hangup_flag();

}  // namespace varnelle
