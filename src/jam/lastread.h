// The lastread file of a JAM base (.JLR): one 16-byte record a user (the CRC-32 of the
// lowercased user name, the user's number, the last-read and the highest-read message), read
// and written under JAM's lock on the .JHR, the record written with one positioned write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnelle::jam {

inline constexpr std::size_t kLastReadRecordSize = 16;  // UserCRC, UserID, LastReadMsg, HighReadMsg

// JAM's CRC-32 (the reflected polynomial 0xEDB88320, started at 0xFFFFFFFF and not inverted
// at the end) of the name with its ASCII letters in lower case, as the .JLR and the .JDX key
// users by it.
std::uint32_t user_name_crc(std::string_view name);

struct LastRead {
    std::uint32_t user_crc = 0;
    std::uint32_t user_id = 0;
    std::uint32_t last_read = 0;  // JAM message numbers
    std::uint32_t high_read = 0;
};

// The first record of a .JLR image that has both the CRC and the user number; the image's
// length must be a whole number of records.
std::optional<LastRead> find_last_read(std::span<const std::byte> jlr, std::uint32_t user_crc,
                                       std::uint32_t user_id);

// The user's record in the .JLR of the base at `base` (its path without extension), read
// under a shared lock on the .JHR; none when the file or the record is missing. Throws
// BaseError naming the file when the .JHR stays locked longer than `lock_wait_s`, or the .JLR
// cannot be read or is damaged (its length no whole number of records).
std::optional<LastRead> read_last_read(const std::string& base, std::uint32_t user_crc,
                                       std::uint32_t user_id, double lock_wait_s = 10);

// Sets the user's record to `number` under JAM's write lock on the .JHR, as the door moves
// its pointer: LastReadMsg becomes `number`, unless another reader set it above `known_last`
// (what this reader last read or wrote there) and higher than `number`, which stays;
// HighReadMsg becomes at least `number`. One positioned write of the whole record; a user
// without a record gets one at the file's end, and a missing .JLR is made with the .JHR's
// mode. Nothing is written when the record already says as much. Returns the record as the
// file holds it afterwards. Throws BaseError naming the file, the .JLR left as it was, when
// the .JHR cannot be opened for writing or stays locked longer than `lock_wait_s`, or the
// .JLR is damaged, a symbolic link or no regular file.
LastRead write_last_read(const std::string& base, std::uint32_t user_crc, std::uint32_t user_id,
                         std::uint32_t number, std::uint32_t known_last, double lock_wait_s = 10);

}  // namespace varnelle::jam
