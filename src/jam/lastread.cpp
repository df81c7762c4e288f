// The .JLR read and written: JAM's CRC-32 of the user name, the records found by CRC and user
// number, and every access made while this process holds JAM's lock on byte 0 of the .JHR.
#include "jam/lastread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "jam/jam_base.h"
#include "platform/fd_io.h"

namespace varnelle::jam {
namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr auto kCrcTable = make_crc_table();

void put32(std::byte* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = std::byte(static_cast<unsigned char>(v >> (8 * i)));
}

std::string sys_text(int err) { return std::strerror(err); }

bool exists(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0;
}

// The base's file with this extension in whichever letter case exists; the .JLR, when there
// is none yet, in the letter case of the .JHR.
struct Names {
    std::string jhr, jlr;
};
Names names_of(const std::string& base) {
    Names n;
    n.jhr = exists(base + ".jhr") || !exists(base + ".JHR") ? base + ".jhr" : base + ".JHR";
    if (exists(base + ".jlr"))
        n.jlr = base + ".jlr";
    else if (exists(base + ".JLR"))
        n.jlr = base + ".JLR";
    else
        n.jlr = n.jhr.substr(0, n.jhr.size() - 3) + (n.jhr.back() == 'r' ? "jlr" : "JLR");
    return n;
}

// JAM's lock on byte 0 of the .JHR: shared to read, exclusive to write. Writers take it
// without waiting and try again, so this does too, a tenth of a second apart.
void lock_header(int fd, const std::string& name, short type, double wait_s) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
    for (;;) {
        if (::fcntl(fd, F_SETLK, &fl) == 0) return;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            throw BaseError("cannot lock " + name + ": " + sys_text(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            throw BaseError(name +
                            " stays locked by another program (a tosser?); the lastread record is "
                            "left as it is");
        ::poll(nullptr, 0, 100);
    }
}

// The whole .JLR behind an open descriptor, checked to be a regular file of whole records.
std::vector<std::byte> read_records(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw BaseError("cannot read " + name + ": " + sys_text(errno));
    if (!S_ISREG(st.st_mode))
        throw BaseError(name + " is " + irregular_file_kind(st.st_mode) + ", not a lastread file");
    if (st.st_size % static_cast<off_t>(kLastReadRecordSize) != 0)
        throw BaseError(name + ": " + std::to_string(st.st_size) + " bytes, no whole number of " +
                        std::to_string(kLastReadRecordSize) +
                        "-byte lastread records (a damaged file, left as it is)");
    std::vector<std::byte> out(static_cast<std::size_t>(st.st_size));
    const ssize_t n = pread_full(fd, out.data(), out.size(), 0);
    if (n < 0) throw BaseError("cannot read " + name + ": " + sys_text(errno));
    if (static_cast<std::size_t>(n) != out.size())
        throw BaseError(name + " shrank while it was read under the base's lock; left as it is");
    return out;
}

// The position of the user's record in the image, or none.
std::optional<std::size_t> record_of(std::span<const std::byte> jlr, std::uint32_t user_crc,
                                     std::uint32_t user_id) {
    for (std::size_t at = 0; at + kLastReadRecordSize <= jlr.size(); at += kLastReadRecordSize)
        if (le32_at(jlr.data() + at) == user_crc && le32_at(jlr.data() + at + 4) == user_id)
            return at / kLastReadRecordSize;
    return std::nullopt;
}

LastRead decode(const std::byte* b) {
    return {.user_crc = le32_at(b),
            .user_id = le32_at(b + 4),
            .last_read = le32_at(b + 8),
            .high_read = le32_at(b + 12)};
}

}  // namespace

std::uint32_t user_name_crc(std::string_view name) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : name) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        crc = kCrcTable[(crc ^ c) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

std::optional<LastRead> find_last_read(std::span<const std::byte> jlr, std::uint32_t user_crc,
                                       std::uint32_t user_id) {
    const auto r = record_of(jlr, user_crc, user_id);
    if (!r) return std::nullopt;
    return decode(jlr.data() + *r * kLastReadRecordSize);
}

std::optional<LastRead> read_last_read(const std::string& base, std::uint32_t user_crc,
                                       std::uint32_t user_id, double lock_wait_s) {
    const Names n = names_of(base);
    const UniqueFd jhr(open_retrying(n.jhr, O_RDONLY));
    if (!jhr) throw BaseError("cannot open " + n.jhr + ": " + sys_text(errno));
    lock_header(jhr.get(), n.jhr, F_RDLCK, lock_wait_s);
    const UniqueFd jlr(open_retrying(n.jlr, O_RDONLY | O_NONBLOCK));
    if (!jlr) {
        if (errno == ENOENT) return std::nullopt;
        throw BaseError("cannot open " + n.jlr + ": " + sys_text(errno));
    }
    const auto records = read_records(jlr.get(), n.jlr);
    return find_last_read(records, user_crc, user_id);
}

LastRead write_last_read(const std::string& base, std::uint32_t user_crc, std::uint32_t user_id,
                         std::uint32_t number, std::uint32_t known_last, double lock_wait_s) {
    const Names n = names_of(base);
    const UniqueFd jhr(open_retrying(n.jhr, O_RDWR));
    if (!jhr) throw BaseError("cannot open " + n.jhr + " for JAM's write lock: " + sys_text(errno));
    lock_header(jhr.get(), n.jhr, F_WRLCK, lock_wait_s);
    UniqueFd jlr(open_retrying(n.jlr, O_RDWR | O_NOFOLLOW | O_NONBLOCK));
    if (!jlr && errno == ENOENT) {
        // A new lastread file, readable and writable by whoever may read and write the base.
        struct stat st {};
        if (::fstat(jhr.get(), &st) != 0)
            throw BaseError("cannot read " + n.jhr + ": " + sys_text(errno));
        const mode_t mode = st.st_mode & 0666;
        jlr = UniqueFd(
            open_retrying(n.jlr, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, mode));
        if (jlr) ::fchmod(jlr.get(), mode);
    }
    if (!jlr) {
        if (errno == ELOOP) throw BaseError(n.jlr + " is " + kSymlinkRefused);
        throw BaseError("cannot open " + n.jlr + ": " + sys_text(errno));
    }
    const auto records = read_records(jlr.get(), n.jlr);
    const auto at = record_of(records, user_crc, user_id);
    LastRead rec{.user_crc = user_crc, .user_id = user_id};
    if (at) rec = decode(records.data() + *at * kLastReadRecordSize);
    const LastRead old = rec;
    rec.last_read = rec.last_read > known_last ? std::max(rec.last_read, number) : number;
    rec.high_read = std::max(rec.high_read, number);
    if (at && rec.last_read == old.last_read && rec.high_read == old.high_read) return rec;
    std::array<std::byte, kLastReadRecordSize> bytes{};
    put32(bytes.data(), rec.user_crc);
    put32(bytes.data() + 4, rec.user_id);
    put32(bytes.data() + 8, rec.last_read);
    put32(bytes.data() + 12, rec.high_read);
    const off_t offset = static_cast<off_t>(at ? *at * kLastReadRecordSize : records.size());
    const ssize_t w = pwrite_full(jlr.get(), bytes.data(), bytes.size(), offset);
    if (w < 0) throw BaseError("cannot write " + n.jlr + ": " + sys_text(errno));
    if (static_cast<std::size_t>(w) != bytes.size()) {
        // A record cut short by a full disk would leave the file damaged: take the piece back.
        if (!at) {
            [[maybe_unused]] const int undone = ::ftruncate(jlr.get(), offset);
        }
        throw BaseError("cannot write " + n.jlr + ": " + sys_text(ENOSPC));
    }
    return rec;
}

}  // namespace varnelle::jam
