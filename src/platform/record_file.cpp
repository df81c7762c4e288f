// Fixed-length record files with positioned single-call reads and writes, drop-file blocks
// read zero-filled, and the little-endian field helpers of the binary records.
#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

void check_record_number(std::int64_t number) {
    if (number < 1) throw DoorError{kBadRecordNumber, kPlaceRecordNumber, "record " + std::to_string(number)};
}

// The descriptor, opened without blocking, and the file's label for error texts.
UniqueFd open_existing_for_reading(std::string_view dos_path, std::string& label) {
    const std::string path = dos_resolve(dos_path);
    label = dos_path_label(dos_path, path);
    UniqueFd fd(open_retrying(path, O_RDONLY | O_NONBLOCK));
    if (!fd) throw_file_error(errno, label, kPlaceFileOpen);
    return fd;
}

// What the open file is when it is not a regular file, "" when it is one.
std::string irregular_kind_of(int fd, const std::string& label) {
    struct stat st{};
    if (::fstat(fd, &st) == -1) throw_file_error(errno, label, kPlaceFileOpen);
    return irregular_file_kind(st.st_mode);
}

[[noreturn]] void refuse_irregular(const std::string& label, const std::string& kind) {
    throw DoorError{kBadFileMode, kPlaceFileOpen, label + ": " + kind + ", not a regular file"};
}

off_t record_offset(std::int64_t number, std::size_t length) {
    return static_cast<off_t>((number - 1) * static_cast<std::int64_t>(length));
}

}  // namespace

RecordFile::RecordFile(std::string_view dos_path, std::size_t record_length, Links links)
    : length_(record_length) {
    if (record_length == 0) throw DoorError{kBadRecordNumber, kPlaceRecordLength, "record length 0"};
    const std::string path = dos_resolve(dos_path);
    label_ = dos_path_label(dos_path, path);
    const int no_follow = links == Links::kRefuse ? O_NOFOLLOW : 0;
    if (links == Links::kRefuse) {
        fd_.reset(open_retrying(path, O_RDWR | O_CREAT | O_NOFOLLOW));
    } else {
        // a missing file is made at the name itself: a link that names nothing is never
        // followed to make its target (that open fails with ELOOP)
        fd_.reset(open_retrying(path, O_RDWR));
        if (!fd_ && errno == ENOENT) fd_.reset(open_retrying(path, O_RDWR | O_CREAT | O_NOFOLLOW));
    }
    // A host file the door may only read (a read-only message base) still opens for reading;
    // a write to it then fails with "Permission denied".
    if (!fd_ && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int first_errno = errno;
        fd_.reset(open_retrying(path, O_RDONLY | no_follow));
        if (!fd_) errno = first_errno;
    }
    if (!fd_ && errno == ELOOP)
        throw DoorError{kPathFileAccessError, kPlaceRecordOpen, label_ + ": " + kSymlinkRefused};
    if (!fd_) throw_file_error(errno, label_, errno == ENOENT, kPlaceRecordOpen);
}

std::vector<std::byte> RecordFile::read(std::int64_t number) const {
    std::vector<std::byte> out(length_);
    read(number, out);
    return out;
}

void RecordFile::read(std::int64_t number, std::span<std::byte> out) const {
    check_record_number(number);
    const std::size_t want = std::min(out.size(), length_);
    const ssize_t n = pread_full(fd_.get(), out.data(), want, record_offset(number, length_));
    if (n == -1) throw_file_error(errno, label_, kPlaceRecordRead);
    if (static_cast<std::size_t>(n) < want)
        throw DoorError{kInputPastEnd, kPlaceRecordRead, label_ + ": record " + std::to_string(number) + " lies past the end"};
}

void RecordFile::write(std::int64_t number, std::span<const std::byte> data) {
    check_record_number(number);
    const std::size_t len = std::min(data.size(), length_);
    const ssize_t n = pwrite_full(fd_.get(), data.data(), len, record_offset(number, length_));
    if (n == -1) throw_file_error(errno == EBADF ? EACCES : errno, label_, kPlaceRecordWrite);
    if (static_cast<std::size_t>(n) < len)
        throw DoorError{kDiskFull, kPlaceRecordWrite, label_ + ": short write of record " + std::to_string(number)};
}

void RecordFile::write_field(std::int64_t number, std::size_t offset, std::span<const std::byte> data) {
    check_record_number(number);
    if (offset >= length_) throw DoorError{kBadRecordNumber, kPlaceRecordWrite, label_ + ": field past its record"};
    const std::size_t len = std::min(data.size(), length_ - offset);
    const off_t at = record_offset(number, length_) + static_cast<off_t>(offset);
    const ssize_t n = pwrite_full(fd_.get(), data.data(), len, at);
    if (n == -1) throw_file_error(errno == EBADF ? EACCES : errno, label_, kPlaceRecordWrite);
    if (static_cast<std::size_t>(n) < len)
        throw DoorError{kDiskFull, kPlaceRecordWrite, label_ + ": short write of record " + std::to_string(number)};
}

bool RecordFile::past_end(std::int64_t number) const {
    check_record_number(number);
    return size_bytes() <= static_cast<std::int64_t>(record_offset(number, length_));
}

void RecordFile::extend_to(std::int64_t number) {
    check_record_number(number);
    const off_t end = record_offset(number + 1, length_);
    // fallocate never shortens a file nor writes what is there, even when another node
    // extends it at the same moment
    int rc;
    do rc = ::fallocate(fd_.get(), 0, 0, end);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return;
    if (errno != EOPNOTSUPP && errno != ENOSYS) throw_file_error(errno == EBADF ? EACCES : errno, label_, kPlaceRecordWrite);
    // a file system without it: one zero byte at the new last place, written only while the
    // file is still shorter
    if (size_bytes() >= static_cast<std::int64_t>(end)) return;
    const std::byte zero{0};
    if (pwrite_full(fd_.get(), &zero, 1, end - 1) != 1) throw_file_error(errno, label_, kPlaceRecordWrite);
}

std::int64_t RecordFile::size_bytes() const {
    struct stat st{};
    if (::fstat(fd_.get(), &st) == -1) throw_file_error(errno, label_, kPlaceRecordSize);
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t RecordFile::record_count() const {
    return size_bytes() / static_cast<std::int64_t>(length_);
}

FileStart read_file_start(std::string_view dos_path, std::size_t limit) {
    FileStart start;
    const UniqueFd fd = open_existing_for_reading(dos_path, start.label);
    const std::string& label = start.label;
    start.irregular = irregular_kind_of(fd.get(), label);
    if (!start.irregular.empty()) return start;
    // the size is a hint: read up to one byte past the limit, however the file grows meanwhile
    start.bytes.resize(limit + 1);
    const ssize_t n = pread_full(fd.get(), start.bytes.data(), start.bytes.size(), 0);
    if (n == -1) throw_file_error(errno, label, kPlaceFileRead);
    start.longer = static_cast<std::size_t>(n) > limit;
    start.bytes.resize(std::min(static_cast<std::size_t>(n), limit));
    return start;
}

std::vector<std::byte> read_block_zero_filled(std::string_view dos_path, std::size_t size) {
    std::string label;
    const UniqueFd fd = open_existing_for_reading(dos_path, label);
    if (const std::string kind = irregular_kind_of(fd.get(), label); !kind.empty())
        refuse_irregular(label, kind);
    std::vector<std::byte> out(size, std::byte{0});
    if (pread_full(fd.get(), out.data(), out.size(), 0) == -1) throw_file_error(errno, label, kPlaceFileRead);
    return out;
}

std::vector<std::byte> read_whole_file(std::string_view dos_path) {
    FileStart start = read_file_start(dos_path, kLargestWholeFile);
    if (!start.irregular.empty()) refuse_irregular(start.label, start.irregular);
    if (start.longer)
        throw DoorError{
            kBadFileMode, kPlaceFileRead,
            start.label + ": larger than " + std::to_string(kLargestWholeFile) + " bytes"};
    return std::move(start.bytes);
}

std::uint16_t get_u16(std::span<const std::byte> rec, std::size_t offset) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(rec[offset]) |
                                      (std::to_integer<unsigned>(rec[offset + 1]) << 8));
}

std::int16_t get_i16(std::span<const std::byte> rec, std::size_t offset) {
    return static_cast<std::int16_t>(get_u16(rec, offset));
}

std::uint32_t get_u32(std::span<const std::byte> rec, std::size_t offset) {
    return static_cast<std::uint32_t>(get_u16(rec, offset)) |
           (static_cast<std::uint32_t>(get_u16(rec, offset + 2)) << 16);
}

std::int32_t get_i32(std::span<const std::byte> rec, std::size_t offset) {
    return static_cast<std::int32_t>(get_u32(rec, offset));
}

void put_u16(std::span<std::byte> rec, std::size_t offset, std::uint16_t v) {
    rec[offset] = static_cast<std::byte>(v & 0xFF);
    rec[offset + 1] = static_cast<std::byte>(v >> 8);
}

void put_u32(std::span<std::byte> rec, std::size_t offset, std::uint32_t v) {
    put_u16(rec, offset, static_cast<std::uint16_t>(v & 0xFFFF));
    put_u16(rec, offset + 2, static_cast<std::uint16_t>(v >> 16));
}

std::string get_text(std::span<const std::byte> rec, std::size_t offset, std::size_t width) {
    std::string out;
    for (std::size_t i = 0; i < width && offset + i < rec.size(); ++i) {
        const char c = static_cast<char>(rec[offset + i]);
        if (c == '\0') break;
        out += c;
    }
    return out;
}

void put_text(std::span<std::byte> rec, std::size_t offset, std::size_t width, std::string_view text,
              char pad) {
    for (std::size_t i = 0; i < width; ++i)
        rec[offset + i] = static_cast<std::byte>(i < text.size() ? text[i] : pad);
}

}  // namespace varnelle
