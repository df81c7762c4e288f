// Files of fixed-length records at any record number (1-based), each read and written whole
// at its place with one positioned call (another only after a signal or a short transfer),
// so that another node never sees a torn record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd_io.h"

namespace varnelle {

// How a record file's name is taken when it is opened.
enum class Links {
    // A host's file: a symbolic link leads to the file it names. A missing file is created
    // at the name itself, never through a link that names nothing.
    kFollow,
    // A file the door writes (its work files, the pointer file, the door record): a symbolic
    // link there is refused (DoorError 75, its detail saying so), and nothing is written
    // through it.
    kRefuse,
};

class RecordFile {
public:
    // Opens (creating an empty file when missing, as DOS did) for records of `record_length`
    // bytes. Failures throw DoorError with the mapped system error code.
    RecordFile(std::string_view dos_path, std::size_t record_length, Links links = Links::kFollow);
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Reads record `number` (1-based). A record wholly or partly past the end throws
    // DoorError 62 "Input Past End".
    std::vector<std::byte> read(std::int64_t number) const;
    void read(std::int64_t number, std::span<std::byte> out) const;
    // Writes record `number` in place; a write the disk cannot take whole throws.
    void write(std::int64_t number, std::span<const std::byte> data);
    // Writes `data` at byte `offset` of record `number` (one pwrite): only those bytes change,
    // so what the host or another node wrote to the rest of the record meanwhile is kept.
    void write_field(std::int64_t number, std::size_t offset, std::span<const std::byte> data);
    // Whether record `number` lies wholly past the end of the file (a partly present one does
    // not: reading it is still "Input Past End").
    bool past_end(std::int64_t number) const;
    // Makes the file hold records up to and including `number`: what lies past the old end
    // reads as zeros, and no byte already in the file is written.
    void extend_to(std::int64_t number);

    std::int64_t size_bytes() const;
    std::int64_t record_count() const;  // whole records in the file
    std::size_t record_length() const { return length_; }
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
    std::size_t length_;
    std::string label_;  // the file as error texts name it
};

// The largest file read whole (a drop file, the configuration file, PCBOARD.DAT), in bytes.
inline constexpr std::size_t kLargestWholeFile = 64 * 1024;

// The start of a file as read_file_start finds it.
struct FileStart {
    std::vector<std::byte> bytes;  // at most the limit asked for
    bool longer = false;           // the file goes on past them
    // What the file is when it is not a regular file ("a directory", "a FIFO", "a character
    // device", ...); then nothing was read. "" for a regular file.
    std::string irregular;
    std::string label;  // the file as error texts name it
};

// The first `limit` bytes of a file, opened without blocking (a FIFO holds nothing up) and
// read no further than one byte past the limit (a device is never read at all). A symbolic
// link is followed. A file that cannot be opened throws DoorError (53 for a missing one).
FileStart read_file_start(std::string_view dos_path, std::size_t limit);

// Reads a drop-file block of `size` bytes from the start of the file; bytes past the end read
// as zeros. A missing file throws DoorError 53; one that is not a regular file, 54.
std::vector<std::byte> read_block_zero_filled(std::string_view dos_path, std::size_t size);

// Reads a whole file (for write-back that keeps bytes the door does not own). A file that
// is not a regular file or holds more than kLargestWholeFile bytes throws DoorError 54 "Bad
// File Mode", its detail naming the file and what is wrong with it.
std::vector<std::byte> read_whole_file(std::string_view dos_path);

// Little-endian field access over record bytes.
std::uint16_t get_u16(std::span<const std::byte> rec, std::size_t offset);
std::int16_t get_i16(std::span<const std::byte> rec, std::size_t offset);
std::uint32_t get_u32(std::span<const std::byte> rec, std::size_t offset);
std::int32_t get_i32(std::span<const std::byte> rec, std::size_t offset);
void put_u16(std::span<std::byte> rec, std::size_t offset, std::uint16_t v);
void put_u32(std::span<std::byte> rec, std::size_t offset, std::uint32_t v);
// Text field of `width` bytes: the bytes up to the first NUL (or the whole width).
std::string get_text(std::span<const std::byte> rec, std::size_t offset, std::size_t width);
// Writes `text` into a field of `width` bytes, padded with `pad` (NUL-terminated when pad is 0
// and there is room).
void put_text(std::span<std::byte> rec, std::size_t offset, std::size_t width, std::string_view text,
              char pad = '\0');

}  // namespace varnelle
