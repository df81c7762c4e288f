// Writes a Halvic host board from a description: system files, door record, conference,
// network and pointer files, the message base, the door's configuration and a HALVIC.SYS.
// Used by the demo, by tests and by benchmarks; it has no code in common with the door's
// readers, so a reader that takes a wrong offset disagrees with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnelle::board {

// Record sizes of the host's files.
inline constexpr std::size_t kSysdat2Size = 256;
inline constexpr std::size_t kSysdat1Size = 4096;
inline constexpr std::size_t kDoorRecordSize = 42;
inline constexpr std::size_t kConferenceSize = 1024;
inline constexpr std::size_t kPointerSize = 13;
inline constexpr std::size_t kNetworkSize = 256;
inline constexpr std::size_t kHeaderSize = 1024;

// Field offsets (and text widths, NUL included) of the records above.
namespace sysdat2 {
inline constexpr std::size_t kSystemDir = 0, kSystemDirWidth = 81;
}
namespace sysdat1 {
inline constexpr std::size_t kSysopLevel = 1443;  // i16
}
namespace door_record {
inline constexpr std::size_t kCurrentConference = 4;  // i16
inline constexpr std::size_t kNodeFlags = 32;         // u8, 0x40 hang-up
}
namespace conference {
inline constexpr std::size_t kName = 0, kNameWidth = 41;
inline constexpr std::size_t kRequiredLevel = 41;  // i16
inline constexpr std::size_t kTotal = 47;          // i32
inline constexpr std::size_t kNetBits1 = 51;       // networks 1 to 8
inline constexpr std::size_t kNetBits2 = 52;       // networks 9 to 16
inline constexpr std::size_t kFlags = 53;
inline constexpr std::uint8_t kNetworked = 0x01, kPrivate = 0x02, kAliases = 0x08;
}  // namespace conference
namespace pointer {
inline constexpr std::size_t kLastRead = 0;  // i32
inline constexpr std::size_t kFlags = 12;    // u8
inline constexpr std::uint8_t kMember = 0x01;
}  // namespace pointer
namespace network {
inline constexpr std::size_t kName = 0, kNameWidth = 41;
}
namespace header {
inline constexpr std::size_t kFrom = 0, kFromWidth = 61;
inline constexpr std::size_t kTo = 61, kToWidth = 61;
inline constexpr std::size_t kSubject = 122, kSubjectWidth = 61;
inline constexpr std::size_t kAttached = 183, kAttachedWidth = 81;
inline constexpr std::size_t kDate = 264, kDateWidth = 15;
inline constexpr std::size_t kTime = 279, kTimeWidth = 16;  // the host's; the door ignores it
inline constexpr std::size_t kTextOffset = 295;             // i32, from 0 in the text file
inline constexpr std::size_t kTextLength = 299;             // i32, bytes
inline constexpr std::size_t kNumber = 303;                 // i32
inline constexpr std::size_t kReplyTo = 307;                // i32, 0 = none
inline constexpr std::size_t kFlags = 319;                  // u8
}  // namespace header

// Header flags byte.
inline constexpr std::uint8_t kEcho = 0x01, kHasReplies = 0x02, kPrivateMsg = 0x04,
                              kDeleted = 0x08, kReceived = 0x10, kPermanent = 0x20;

// One message. Text fields longer than their width less one are stored without a NUL (the
// whole width filled), which is how a test builds a broken header.
struct Message {
    std::int32_t number = 0;
    std::string from{};
    std::string to{};
    std::string subject{};
    std::string attached{};           // file name; empty = none
    std::string date = "01-01-96";  // mm-dd-yy as the host stores it
    std::string time = "12:00";
    std::int32_t reply_to = 0;
    std::uint8_t flags = 0;
    std::string text{};  // raw bytes; lines end with CR (13)
    // Overrides of where the header says the text is; by default it is where it was written.
    std::optional<std::int32_t> text_offset{};
    std::optional<std::int32_t> text_length{};
};

// Lines joined with CR after each, as the host stores a text.
std::string text_of_lines(const std::vector<std::string>& lines);

struct Conference {
    std::string name{};
    std::int16_t required_level = 0;
    std::vector<int> networks{};  // 1 to 16
    bool networked = false;     // flag 0x01 (the listing only names networks when set)
    bool is_private = false;
    bool aliases = false;
    std::optional<std::int32_t> total{};  // the "of" figure; default: the number of messages
    std::vector<Message> messages{};
    bool write_message_files = true;  // false: no M<cccc>.HDR/TXT at all (a missing file)
};

// A user's record in the pointer file for one conference.
struct Pointer {
    std::int32_t last_read = 0;
    bool member = false;
};

struct User {
    std::map<int, Pointer> pointers{};  // by conference number; others: 0 and not a member
};

// The HALVIC.SYS lines, in their order.
struct HalvicSys {
    int user_record_number = 1;
    std::string user_name = "Demo Caller";
    std::string password = "SECRET";
    int security_level = 50;
    std::string expert_mode = "N";
    bool ansi = true;
    int minutes_left = 60;
    std::string phone = "555-0100";
    std::string city = "Springfield";
    std::string birth_date = "01-01-70";
    int node = 1;
    int com_port = 1;
    std::string connect_baud = "0";  // "0" = a local visit
    std::string port_baud = "0";
    std::string line15 = "";
    bool error_correcting = true;
    std::string board_name = "Halvic Demo";
    std::string sysop_name = "Sam Sysop";
};

struct Board {
    // 0: the stored paths are this machine's absolute paths. A letter: they are DOS paths on
    // that drive, which the door maps through PORTICO_DRIVE_<letter> = the board directory.
    char drive = 'H';
    std::string bbs_name = "Halvic Demo";
    std::string sysop_first = "Sam";
    std::string sysop_last = "Sysop";
    std::int16_t sysop_level = 100;
    int node = 1;
    std::int16_t current_conference = 1;
    std::uint8_t node_flags = 0;
    std::vector<std::string> networks{};   // network 1, 2, ...
    std::vector<Conference> conferences{};  // conference 1, 2, ...
    std::vector<User> users{};              // user record 1, 2, ...
    std::optional<HalvicSys> drop{};        // written when set
    // The drop file's name in the node directory, as configuration line 1 names it (a test
    // or the board tool writes a file of another kind there itself).
    std::string drop_name = "HALVIC.SYS";
    // Bytes of DOORS.TMP and USERS.SPM that the door does not own hold a pattern, so that a
    // test sees whether a write-back kept them.
    bool host_pattern = true;
};

// Where a written board lies (Linux paths) and what the door needs to run on it.
struct BoardPaths {
    std::string root;         // the board directory
    std::string mwork;        // root/MWORK
    std::string node_dir;     // root/NODE<n>: SYSDAT2.DAT, NWORK, the drop file; run the door here
    std::string config;       // node_dir/VARNELLE.CFG
    std::string drop_file;    // node_dir/<Board::drop_name> (HALVIC.SYS written only when Board::drop is set)
    std::string door_record;  // node_dir/NWORK/DOORS.TMP
    std::map<std::string, std::string> env;  // PORTICO_DRIVE_<letter> when a drive is used
    std::string header_file(int conference) const;  // mwork/M<cccc>.HDR
    std::string text_file(int conference) const;    // mwork/M<cccc>.TXT
};

// "0007" for 7; numbers of 1000 and more keep their own digits.
std::string conference_code(int conference);

// Creates (empties) a file for writing, never through a symlink: a link or anything but a
// regular file in its place is refused (std::runtime_error naming the path). Returns the fd.
int create_file(const std::string& path);

// Writes the whole board under `root` (created when missing); files there are replaced.
// Failures throw std::runtime_error naming the file.
BoardPaths write_board(const std::string& root, const Board& board);

// Only the configuration file and the drop file (for tests that change one of them).
void write_config(const BoardPaths& paths, const Board& board);
void write_halvic_sys(const std::string& path, const HalvicSys& drop);

// Appends messages to a conference's header and text files with large buffered writes, for
// boards of a million headers. The files are created (emptied) on construction.
class MessageBaseWriter {
public:
    MessageBaseWriter(const std::string& header_path, const std::string& text_path);
    ~MessageBaseWriter();
    MessageBaseWriter(const MessageBaseWriter&) = delete;
    MessageBaseWriter& operator=(const MessageBaseWriter&) = delete;
    void add(const Message& message);
    // Flushes and closes; called by the destructor too (which cannot report a failure).
    void close();
    std::int64_t count() const { return count_; }

private:
    struct Out;
    Out* header_;
    Out* text_;
    std::int64_t text_size_ = 0;
    std::int64_t count_ = 0;
};

// The record images, for the writer's own tests and for tests that patch a file.
std::array<std::byte, kHeaderSize> header_record(const Message& message, std::int32_t text_offset,
                                                 std::int32_t text_length);
std::array<std::byte, kConferenceSize> conference_record(const Conference& conf);
std::array<std::byte, kPointerSize> pointer_record(const Pointer& ptr, bool host_pattern);

// Reads a whole file (tests compare what the door wrote).
std::vector<std::byte> read_bytes(const std::string& path);

}  // namespace varnelle::board
