// The JAM reader: little-endian fields at their offsets, subfields read up to the record's
// end, and the files opened and locked as JAM's writers expect.
#include "jam/jam_base.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace varnelle::jam {
namespace {

std::uint32_t le32(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(std::span<const std::byte> b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(b[at]) | static_cast<unsigned>(b[at + 1]) << 8);
}

bool has_signature(std::span<const std::byte> b, std::size_t at) {
    return b.size() >= at + 4 && b[at] == std::byte{'J'} && b[at + 1] == std::byte{'A'} &&
           b[at + 2] == std::byte{'M'} && b[at + 3] == std::byte{0};
}

[[noreturn]] void base_error(const std::string& what) { throw BaseError(what); }

std::string sys_text(int err) { return std::strerror(err); }

// The base's file with extension `ext` (".jhr"): lower- or upper-case, whichever exists;
// the lower-case name when neither does (for the message).
std::string find_file(const std::string& base, const std::string& ext) {
    std::string lower = base + ext;
    std::string upper = base;
    for (char c : ext) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    struct stat st{};
    if (::stat(lower.c_str(), &st) == 0) return lower;
    if (::stat(upper.c_str(), &st) == 0) return upper;
    return lower;
}

int open_read(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) base_error("cannot open " + name + ": " + sys_text(errno));
    return fd;
}

std::vector<std::byte> read_all(int fd, const std::string& name) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) base_error("cannot read " + name + ": " + sys_text(errno));
    std::vector<std::byte> out(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            base_error("cannot read " + name + ": " + sys_text(errno));
        }
        if (n == 0) break;  // shorter than it was a moment ago
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

// JAM's lock: byte 0 of the .JHR, which a writer holds for the whole of its update. A
// shared lock keeps writers out while the base is read. Writers take it with F_SETLK and
// try again, so the importer does the same, in steps of a tenth of a second.
void lock_base(int fd, const std::string& name, double wait_s) {
    struct flock fl{};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
    for (;;) {
        if (::fcntl(fd, F_SETLK, &fl) == 0) return;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR)
            base_error("cannot lock " + name + ": " + sys_text(errno));
        if (std::chrono::steady_clock::now() >= deadline)
            base_error(name + " stays locked by another program (a tosser?); try again later");
        ::poll(nullptr, 0, 100);
    }
}

}  // namespace

std::string base_file_name(const std::string& base, const std::string& ext) { return find_file(base, ext); }

void lock_for_reading(int jhr_fd, const std::string& name, double wait_s) { lock_base(jhr_fd, name, wait_s); }

const Subfield* MessageHeader::find(std::uint16_t id) const {
    for (const auto& s : subfields)
        if (s.lo_id == id) return &s;
    return nullptr;
}

FixedHeader decode_fixed_header(std::span<const std::byte> jhr, std::string_view name) {
    if (jhr.size() < kFixedHeaderSize)
        base_error(std::string(name) + ": " + std::to_string(jhr.size()) +
                   " bytes, shorter than the 1024-byte base header (a truncated base)");
    if (!has_signature(jhr, 0)) base_error(std::string(name) + ": no JAM signature at its start");
    FixedHeader f;
    f.date_created = le32(jhr, 4);
    f.mod_counter = le32(jhr, 8);
    f.active_msgs = le32(jhr, 12);
    f.password_crc = le32(jhr, 16);
    f.base_msg_num = le32(jhr, 20);
    return f;
}

std::uint64_t index_record_count(std::uint64_t size, std::string_view name) {
    if (size % kIndexRecordSize != 0)
        base_error(std::string(name) + ": " + std::to_string(size) +
                   " bytes, no whole number of 8-byte index records (record " +
                   std::to_string(size / kIndexRecordSize + 1) + " is cut short)");
    return size / kIndexRecordSize;
}

void header_offset_error(std::uint32_t offset, std::uint64_t jhr_size, std::size_t position, std::uint32_t number,
                         std::string_view jdx_name, std::string_view jhr_name) {
    base_error(std::string(jdx_name) + " record " + std::to_string(position + 1) + " (message " +
               std::to_string(number) + ") points at offset " + std::to_string(offset) + ", past the end of " +
               std::string(jhr_name) + " (" + std::to_string(jhr_size) + " bytes): header and index do not agree");
}

std::vector<IndexRecord> decode_index(std::span<const std::byte> jdx, std::string_view name) {
    std::vector<IndexRecord> out(static_cast<std::size_t>(index_record_count(jdx.size(), name)));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].user_crc = le32(jdx, i * kIndexRecordSize);
        out[i].hdr_offset = le32(jdx, i * kIndexRecordSize + 4);
    }
    return out;
}

namespace {

// The header as view_message_header finds it, with its subfields copied (only those with the
// id `only_subfield`, when given).
DecodedHeader decode_header_in(std::span<const std::byte> image, std::uint64_t image_at, std::uint64_t file_size,
                               std::uint32_t offset, std::optional<std::uint16_t> only_subfield = std::nullopt) {
    ViewedHeader v = view_message_header(image, image_at, file_size, offset);
    DecodedHeader out;
    if (!v.view) {
        out.error = std::move(v.error);
        return out;
    }
    MessageHeader h = std::move(v.view->fixed);
    std::size_t subfields = 0;
    for_each_subfield(v.view->subfields, [&](std::uint16_t lo, std::uint16_t, std::string_view) {
        if (!only_subfield || lo == *only_subfield) ++subfields;
    });
    h.subfields.reserve(subfields);
    for_each_subfield(v.view->subfields, [&](std::uint16_t lo, std::uint16_t hi, std::string_view data) {
        if (!only_subfield || lo == *only_subfield) h.subfields.push_back(Subfield{lo, hi, std::string(data)});
    });
    out.header = std::move(h);
    return out;
}

}  // namespace

ViewedHeader view_message_header(std::span<const std::byte> image, std::uint64_t image_at, std::uint64_t file_size,
                                 std::uint32_t offset) {
    ViewedHeader out;
    const auto located = locate_message_header(image, image_at, file_size, offset);
    if (!located) {
        if (offset < kFixedHeaderSize || offset > file_size || file_size - offset < kMessageHeaderSize)
            out.error = "header offset " + std::to_string(offset) + " is outside the header file";
        else if (!has_signature(image.subspan(static_cast<std::size_t>(offset - image_at)), 0))
            out.error = "no JAM signature at header offset " + std::to_string(offset);
        else  // the file shorter than a moment ago
            out.error = "the header at offset " + std::to_string(offset) + " is cut short";
        return out;
    }
    const auto b = *located;
    HeaderView& v = out.view.emplace();
    MessageHeader& h = v.fixed;
    h.revision = le16(b, 4);
    h.subfield_len = le32(b, 8);
    h.times_read = le32(b, 12);
    h.msgid_crc = le32(b, 16);
    h.reply_crc = le32(b, 20);
    h.reply_to = le32(b, 24);
    h.reply_1st = le32(b, 28);
    h.reply_next = le32(b, 32);
    h.date_written = le32(b, 36);
    h.date_received = le32(b, 40);
    h.date_processed = le32(b, 44);
    h.message_number = le32(b, 48);
    h.attribute = le32(b, 52);
    h.attribute2 = le32(b, 56);
    h.txt_offset = le32(b, 60);
    h.txt_len = le32(b, 64);
    h.password_crc = le32(b, 68);
    h.cost = le32(b, 72);
    v.subfields = b.subspan(kMessageHeaderSize);
    return out;
}

DecodedHeader decode_message_header(std::span<const std::byte> jhr, std::uint32_t offset) {
    return decode_header_in(jhr, 0, jhr.size(), offset);
}

std::optional<std::string_view> message_text(std::span<const std::byte> jdt, const MessageHeader& h) {
    if (h.txt_offset > jdt.size() || jdt.size() - h.txt_offset < h.txt_len) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(jdt.data()) + h.txt_offset, h.txt_len);
}

Base::Base(const std::string& path, double lock_wait_s) {
    jhr_name_ = find_file(path, ".jhr");
    jdx_name_ = find_file(path, ".jdx");
    jdt_name_ = find_file(path, ".jdt");
    jhr_fd_ = open_read(jhr_name_);
    try {
        lock_base(jhr_fd_, jhr_name_, lock_wait_s);
        struct stat jhr_st{};
        if (::fstat(jhr_fd_, &jhr_st) != 0) base_error("cannot read " + jhr_name_ + ": " + sys_text(errno));
        jhr_size_ = static_cast<std::uint64_t>(jhr_st.st_size);
        fixed_ = decode_fixed_header(jhr_window(0, static_cast<std::size_t>(std::min<std::uint64_t>(jhr_size_, kFixedHeaderSize))),
                                     jhr_name_);
        int jdx_fd = open_read(jdx_name_);
        std::vector<std::byte> jdx;
        try {
            jdx = read_all(jdx_fd, jdx_name_);
        } catch (...) {
            ::close(jdx_fd);
            throw;
        }
        ::close(jdx_fd);
        index_ = decode_index(jdx, jdx_name_);
        for (std::size_t i = 0; i < index_.size(); ++i) {
            const auto off = index_[i].hdr_offset;
            if (off != kNoHeader) check_header_offset(off, jhr_size_, i, number_of(i), jdx_name_, jhr_name_);
        }
        jdt_fd_ = open_read(jdt_name_);
        struct stat st{};
        if (::fstat(jdt_fd_, &st) != 0) base_error("cannot read " + jdt_name_ + ": " + sys_text(errno));
        jdt_size_ = static_cast<std::uint64_t>(st.st_size);
    } catch (...) {
        release();
        throw;
    }
}

Base::~Base() { release(); }

void Base::release() {
    if (jdt_fd_ >= 0) ::close(jdt_fd_);
    if (jhr_fd_ >= 0) ::close(jhr_fd_);  // closing drops the lock
    jdt_fd_ = jhr_fd_ = -1;
}

std::span<const std::byte> Base::jhr_window(std::uint64_t at, std::size_t size) const {
    if (at >= window_at_ && at - window_at_ <= window_.size() && window_.size() - (at - window_at_) >= size)
        return std::span<const std::byte>(window_).subspan(static_cast<std::size_t>(at - window_at_), size);
    // Reading on from the window's end (headers in order) reads a mebibyte ahead; a jump
    // elsewhere (a header looked up by number) reads a few pages.
    constexpr std::size_t kAhead = std::size_t{1} << 20, kJump = std::size_t{1} << 13;
    if (jhr_fd_ < 0) base_error("cannot read " + jhr_name_ + ": the base is closed");
    const std::uint64_t window_end = window_at_ + window_.size();
    const bool reading_on = at >= window_end && at - window_end < kJump;
    window_.resize(std::max(size, reading_on || window_.empty() ? kAhead : kJump));
    window_at_ = at;
    std::size_t got = 0;
    while (got < window_.size()) {
        const ssize_t n = ::pread(jhr_fd_, window_.data() + got, window_.size() - got, static_cast<off_t>(at + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            base_error("cannot read " + jhr_name_ + ": " + sys_text(errno));
        }
        if (n == 0) break;  // the file's end, or shorter than it was a moment ago
        got += static_cast<std::size_t>(n);
    }
    window_.resize(got);
    return std::span<const std::byte>(window_).subspan(0, std::min(size, got));
}

DecodedHeader Base::header_at(std::size_t position, std::optional<std::uint16_t> only_subfield) const {
    if (position >= index_.size() || index_[position].hdr_offset == kNoHeader) return {};
    const std::uint32_t offset = index_[position].hdr_offset;
    if (offset < kFixedHeaderSize || offset > jhr_size_ || jhr_size_ - offset < kMessageHeaderSize)
        return decode_header_in({}, 0, jhr_size_, offset);
    // The fixed part first, then the subfields it announces (up to the file's end).
    auto head = jhr_window(offset, kMessageHeaderSize);
    std::uint64_t size = kMessageHeaderSize;
    if (head.size() == kMessageHeaderSize)
        size += std::min<std::uint64_t>(le32(head, 8), jhr_size_ - offset - kMessageHeaderSize);
    auto image = jhr_window(offset, static_cast<std::size_t>(size));
    // A file shorter than at the base's opening (a writer ignoring the lock) ends where it ends.
    const std::uint64_t file_size = std::min<std::uint64_t>(jhr_size_, offset + image.size());
    return decode_header_in(image, offset, file_size, offset, only_subfield);
}

std::optional<std::string> Base::text_of(const MessageHeader& h) const { return text_span(h.txt_offset, h.txt_len); }

std::optional<std::string> Base::text_span(std::uint64_t offset, std::uint64_t length) const {
    if (jdt_fd_ < 0) return std::nullopt;
    if (offset > jdt_size_ || jdt_size_ - offset < length) return std::nullopt;
    std::string out(length, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(jdt_fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw BaseError("cannot read " + jdt_name_ + ": " + sys_text(errno));
        }
        if (n == 0) return std::nullopt;  // the file shrank under the lock: a writer ignoring it
        got += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace varnelle::jam
