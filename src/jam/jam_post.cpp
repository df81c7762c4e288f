// The JAM message writer: the base's files opened without following links, JAM's lock taken,
// the message laid down text first, then header, index and counts, and taken back on failure.
#include "jam/jam_post.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/fd_io.h"
#include "platform/record_file.h"

namespace varnelle::jam_post {
namespace {

constexpr std::uint16_t kHeaderRevision = 1;
constexpr std::size_t kLargestSubfields = 64 * 1024;  // read of an original's subfields
constexpr std::size_t kOriginLineWidth = 79;
constexpr std::size_t kNameLimit = 100;  // JAM's limit for the name subfields
constexpr std::size_t kSubjectLimit = 255;

// Offsets in the base header and in a message header.
constexpr std::size_t kFixModCounter = 8;
constexpr std::size_t kFixActiveMsgs = 12;
constexpr std::size_t kFixBaseMsgNum = 20;
constexpr std::size_t kHdrSubfieldLen = 8;

struct Failure {
    PostStatus status;
    std::string error;
};

[[noreturn]] void fail(const std::string& what) { throw Failure{PostStatus::kFailed, what}; }
[[noreturn]] void fail_errno(const std::string& what, const std::string& name, int err) {
    fail(what + " " + name + ": " + (err == ELOOP ? kSymlinkRefused : std::strerror(err)));
}

bool has_signature(std::span<const std::byte> b) {
    return b.size() >= 4 && b[0] == std::byte{'J'} && b[1] == std::byte{'A'} && b[2] == std::byte{'M'} &&
           b[3] == std::byte{0};
}

// The base's file with extension `ext` (".jhr"): lower- or upper-case, whichever exists.
std::string find_file(const std::string& base, const std::string& ext) {
    std::string upper = base;
    for (char c : ext) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    struct stat st{};
    if (::lstat((base + ext).c_str(), &st) != 0 && ::lstat(upper.c_str(), &st) == 0) return upper;
    return base + ext;
}

class File {
public:
    explicit File(std::string name) : name_(std::move(name)) {
        fd_ = UniqueFd(open_retrying(name_, O_RDWR | O_NOFOLLOW));
        if (!fd_) fail_errno("cannot open", name_, errno);
        take_size();
    }
    // The length to append at: taken again once the lock is held.
    void take_size() {
        struct stat st{};
        if (::fstat(fd_.get(), &st) != 0) fail_errno("cannot read", name_, errno);
        if (!S_ISREG(st.st_mode)) fail(name_ + " is " + irregular_file_kind(st.st_mode));
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    std::uint64_t size() const { return size_; }

    std::vector<std::byte> read(std::uint64_t at, std::size_t length) const {
        std::vector<std::byte> out(length);
        const ssize_t n = pread_full(fd_.get(), out.data(), length, static_cast<off_t>(at));
        if (n < 0) fail_errno("cannot read", name_, errno);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    void write(std::uint64_t at, std::span<const std::byte> bytes) {
        if (at + bytes.size() > size_) appended_ = true;
        const ssize_t n = pwrite_full(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0) fail_errno("cannot write", name_, errno);
        if (static_cast<std::size_t>(n) < bytes.size()) fail_errno("cannot write", name_, ENOSPC);
    }
    // Written bytes reach the disk before the next file's refer to them.
    void flush() {
        if (::fdatasync(fd_.get()) != 0) fail_errno("cannot write", name_, errno);
    }
    // Back to the length it had when opened.
    void take_back() {
        if (appended_) (void)::ftruncate(fd_.get(), static_cast<off_t>(size_));
    }

private:
    std::string name_;
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    bool appended_ = false;
};

// JAM's lock: byte 0 of the .JHR, held for the whole update. Taken with F_SETLK and tried
// again every tenth of a second, as JAM's other writers do.
void lock_base(const File& jhr, double wait_s) {
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
    for (;;) {
        if (::fcntl(jhr.fd(), F_SETLK, &fl) == 0) return;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) fail_errno("cannot lock", jhr.name(), errno);
        if (std::chrono::steady_clock::now() >= deadline)
            throw Failure{PostStatus::kBusy, jhr.name() + " stays locked by another program"};
        ::poll(nullptr, 0, 100);
    }
}

std::span<const std::byte> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

std::string fit(std::string_view s, std::size_t limit) { return std::string(s.substr(0, limit)); }

// A message header read back: where it is, its reply links and its MSGID.
struct StoredHeader {
    std::uint32_t offset = 0;
    std::uint32_t reply_1st = 0;
    std::uint32_t reply_next = 0;
    std::string msgid;
};

class Base {
public:
    Base(const std::string& path)
        : jhr_(find_file(path, ".jhr")), jdt_(find_file(path, ".jdt")), jdx_(find_file(path, ".jdx")) {}
    File jhr_, jdt_, jdx_;
    std::vector<std::byte> fixed;

    std::uint32_t base_number() const { return get_u32(fixed, kFixBaseMsgNum); }
    std::uint32_t count() const { return static_cast<std::uint32_t>(jdx_.size() / kIndexRecordSize); }

    void read_fixed() {
        for (File* f : {&jhr_, &jdt_, &jdx_}) f->take_size();
        fixed = jhr_.read(0, kFixedHeaderSize);
        if (fixed.size() < kFixedHeaderSize || !has_signature(fixed))
            fail(jhr_.name() + ": no JAM base header at its start");
        if (jdx_.size() % kIndexRecordSize != 0)
            fail(jdx_.name() + ": no whole number of 8-byte index records");
    }

    // The header of message `number`, or nothing when the base has none.
    std::optional<StoredHeader> header_of(std::uint32_t number) const {
        if (number < base_number() || number - base_number() >= count()) return std::nullopt;
        const auto rec = jdx_.read(std::uint64_t{number - base_number()} * kIndexRecordSize, kIndexRecordSize);
        if (rec.size() < kIndexRecordSize) return std::nullopt;
        const std::uint32_t offset = get_u32(rec, 4);
        if (offset == kNoHeader || offset < kFixedHeaderSize) return std::nullopt;
        const auto head = jhr_.read(offset, kMessageHeaderSize);
        if (head.size() < kMessageHeaderSize || !has_signature(head)) return std::nullopt;
        StoredHeader h{.offset = offset,
                       .reply_1st = get_u32(head, kHdrReply1st),
                       .reply_next = get_u32(head, kHdrReplyNext),
                       .msgid = {}};
        const auto sub = jhr_.read(offset + kMessageHeaderSize,
                                   std::min<std::size_t>(get_u32(head, kHdrSubfieldLen), kLargestSubfields));
        for (std::size_t at = 0; sub.size() - at >= 8;) {
            const std::size_t len = std::min<std::size_t>(get_u32(sub, at + 4), sub.size() - at - 8);
            if (get_u16(sub, at) == kMsgId)
                h.msgid.assign(reinterpret_cast<const char*>(sub.data() + at + 8), len);
            at += 8 + len;
        }
        return h;
    }
};

// The next serial of `address` in this base: above the newest MSGID of that address, and no
// lower than the clock's seconds, so that serials never repeat within the base.
std::uint32_t next_serial(const Base& base, const std::string& address, std::time_t now) {
    const std::string prefix = address + " ";
    std::uint32_t serial = static_cast<std::uint32_t>(now);
    for (std::uint32_t k = base.count(); k-- > 0;) {
        const auto h = base.header_of(base.base_number() + k);
        if (!h || h->msgid.compare(0, prefix.size(), prefix) != 0) continue;
        unsigned long last = 0;
        if (std::sscanf(h->msgid.c_str() + prefix.size(), "%lx", &last) == 1)
            serial = std::max<std::uint32_t>(serial, static_cast<std::uint32_t>(last) + 1);
        break;
    }
    return serial;
}

int utc_offset_minutes(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::vector<std::byte> encode_header(std::uint32_t subfield_len, std::uint32_t number, std::uint32_t reply_to,
                                     std::uint32_t date_written, std::uint32_t txt_offset,
                                     std::uint32_t txt_len, std::uint32_t msgid_crc, std::uint32_t reply_crc) {
    std::vector<std::byte> h(kMessageHeaderSize);
    std::copy_n(as_bytes(std::string_view("JAM\0", 4)).data(), 4, h.data());
    put_u16(h, 4, kHeaderRevision);
    put_u32(h, kHdrSubfieldLen, subfield_len);
    put_u32(h, 16, msgid_crc);
    put_u32(h, 20, reply_crc);
    put_u32(h, 24, reply_to);
    put_u32(h, 36, date_written);
    put_u32(h, 40, date_written);  // received: it reached this base as it was written
    put_u32(h, 48, number);
    put_u32(h, 52, kAttrLocal | kAttrTypeEcho);
    put_u32(h, 60, txt_offset);
    put_u32(h, 64, txt_len);
    put_u32(h, 68, 0xFFFFFFFF);  // no password
    return h;
}

std::array<std::byte, 4> le32_bytes(std::uint32_t v) {
    std::array<std::byte, 4> b{};
    put_u32(b, 0, v);
    return b;
}

PostResult write_post(const Post& post, double lock_wait_s) {
    Base base(post.base_path);
    lock_base(base.jhr_, lock_wait_s);
    base.read_fixed();
    const std::time_t now = post.now != 0 ? post.now : std::time(nullptr);
    const std::uint32_t number = base.base_number() + base.count();

    std::optional<StoredHeader> original;
    if (post.reply_to != 0) original = base.header_of(post.reply_to);
    // The reply chain: the original's first reply, or the last of its replies.
    std::uint64_t link_at = 0;
    std::uint32_t link_old = 0;
    if (original) {
        if (original->reply_1st == 0) {
            link_at = original->offset + kHdrReply1st;
        } else {
            std::optional<StoredHeader> last = base.header_of(original->reply_1st);
            for (int guard = 0; last && last->reply_next != 0 && guard < 100000; ++guard) {
                auto next = base.header_of(last->reply_next);
                if (!next) break;
                last = next;
            }
            if (last) link_at = last->offset + kHdrReplyNext;
        }
    }

    Fields fields;
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08x", next_serial(base, post.address, now));
    fields.msgid = post.address + " " + serial;
    if (original) fields.reply_msgid = original->msgid;
    fields.utc_offset_minutes = utc_offset_minutes(now);

    const std::string text = message_text(post, fields.utc_offset_minutes);
    const std::vector<std::byte> subfields = encode_subfields(message_subfields(post, fields));
    const auto date_written = static_cast<std::uint32_t>(now + fields.utc_offset_minutes * 60);
    const std::uint32_t reply_crc = fields.reply_msgid.empty() ? 0xFFFFFFFF : jam_crc(fields.reply_msgid);
    if (base.jdt_.size() + text.size() > 0xFFFFFFFF || base.jhr_.size() + kMessageHeaderSize + subfields.size() > 0xFFFFFFFF)
        fail(base.jhr_.name() + ": the base has no room for more messages (4 GiB)");
    std::vector<std::byte> header =
        encode_header(static_cast<std::uint32_t>(subfields.size()), number, original ? post.reply_to : 0,
                      date_written, static_cast<std::uint32_t>(base.jdt_.size()),
                      static_cast<std::uint32_t>(text.size()), jam_crc(fields.msgid), reply_crc);
    header.insert(header.end(), subfields.begin(), subfields.end());
    std::array<std::byte, kIndexRecordSize> index{};
    put_u32(index, 0, jam_crc(post.to));
    put_u32(index, 4, static_cast<std::uint32_t>(base.jhr_.size()));

    bool link_written = false;
    try {
        base.jdt_.write(base.jdt_.size(), as_bytes(text));
        base.jdt_.flush();
        base.jhr_.write(base.jhr_.size(), header);
        base.jhr_.flush();
        base.jdx_.write(base.jdx_.size(), index);
        if (link_at != 0) {
            link_old = get_u32(base.jhr_.read(link_at, 4), 0);
            base.jhr_.write(link_at, le32_bytes(number));
            link_written = true;
        }
        std::array<std::byte, 8> counts{};
        put_u32(counts, 0, get_u32(base.fixed, kFixModCounter) + 1);
        put_u32(counts, 4, get_u32(base.fixed, kFixActiveMsgs) + 1);
        base.jhr_.write(kFixModCounter, counts);
    } catch (...) {
        if (link_written) (void)pwrite_full(base.jhr_.fd(), le32_bytes(link_old).data(), 4, static_cast<off_t>(link_at));
        base.jdx_.take_back();
        base.jhr_.take_back();
        base.jdt_.take_back();
        throw;
    }
    return {.status = PostStatus::kSaved, .number = number, .error = {}};
}

}  // namespace

std::uint32_t jam_crc(std::string_view text) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFF;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

std::string tzutc_value(int minutes) {
    char out[16];
    const int a = minutes < 0 ? -minutes : minutes;
    std::snprintf(out, sizeof out, "%s%02d%02d", minutes < 0 ? "-" : "", a / 60, a % 60);
    return out;
}

std::vector<Subfield> message_subfields(const Post& post, const Fields& fields) {
    std::vector<Subfield> out{
        {kOAddress, post.address},
        {kMsgId, fields.msgid},
    };
    if (!fields.reply_msgid.empty()) out.push_back({kReplyId, fields.reply_msgid});
    out.push_back({kPid, post.program});
    out.push_back({kSenderName, fit(post.from, kNameLimit)});
    out.push_back({kReceiverName, fit(post.to, kNameLimit)});
    out.push_back({kSubject, fit(post.subject, kSubjectLimit)});
    return out;
}

std::vector<std::byte> encode_subfields(const std::vector<Subfield>& subfields) {
    std::vector<std::byte> out;
    for (const auto& s : subfields) {
        std::array<std::byte, 8> head{};
        put_u16(head, 0, s.id);
        put_u32(head, 4, static_cast<std::uint32_t>(s.data.size()));
        out.insert(out.end(), head.begin(), head.end());
        const auto data = as_bytes(s.data);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

std::string message_text(const Post& post, int utc_offset_minutes) {
    std::string text = "\x01" "CHRS: CP437 2\r\x01" "TZUTC: " + tzutc_value(utc_offset_minutes) + "\r";
    for (const auto& line : post.lines) text += line + "\r";
    text += "--- " + post.program + "\r";
    const std::string tail = " (" + post.address + ")";
    const std::string head = " * Origin: ";
    const std::size_t room = kOriginLineWidth > head.size() + tail.size() ? kOriginLineWidth - head.size() - tail.size() : 0;
    text += head + fit(post.origin, room) + tail + "\r";
    return text;
}

PostResult post_message(const Post& post, double lock_wait_s) {
    try {
        return write_post(post, lock_wait_s);
    } catch (const Failure& f) {
        return {.status = f.status, .number = 0, .error = f.error};
    }
}

}  // namespace varnelle::jam_post
