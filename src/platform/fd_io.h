// Whole positioned reads and writes, open retried on a signal, and a descriptor that closes
// itself: the loops around pread, pwrite and open written once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace varnelle {

// Reads until `size` bytes are in or the file ends: the count read, or -1 with errno set.
// A signal never cuts it short.
ssize_t pread_full(int fd, void* buf, std::size_t size, off_t offset);
// Writes all `size` bytes: the count written (short only when the system takes no more), or
// -1 with errno set. A signal never cuts it short.
ssize_t pwrite_full(int fd, const void* buf, std::size_t size, off_t offset);
// open() with O_CLOEXEC, retried on a signal: the descriptor, or -1 with errno set.
int open_retrying(const std::string& path, int flags, mode_t mode = 0666);

// What a file of this st_mode is when it is not a regular file ("a directory", "a FIFO",
// "a character device", "a block device", "a socket", "a symbolic link"); "" for a regular
// file.
std::string irregular_file_kind(mode_t mode);

// Why a file the door writes was not opened when O_NOFOLLOW refused it (errno ELOOP).
inline constexpr const char* kSymlinkRefused =
    "a symbolic link, which the door writes no file through";

// An open descriptor owned by one place, closed when it goes (-1: none).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace varnelle
