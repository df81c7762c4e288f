// A JAM message base read for import: the fixed header of the .JHR, the .JDX index, each
// message header with its subfields, and the text in the .JDT. Decoding works on bytes in
// memory and never reads past them; the files are read under JAM's lock on the .JHR.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace varnelle::jam {

inline constexpr std::size_t kFixedHeaderSize = 1024;   // the .JHR's first record
inline constexpr std::size_t kMessageHeaderSize = 76;   // before the subfields
inline constexpr std::size_t kSubfieldHeadSize = 8;     // LoID, HiID, DatLen
inline constexpr std::size_t kIndexRecordSize = 8;      // UserCRC, HdrOffset
inline constexpr std::uint32_t kNoHeader = 0xFFFFFFFF;  // an index record without a header

// Subfield identifiers (LoID).
enum SubfieldId : std::uint16_t {
    kOAddress = 0,
    kDAddress = 1,
    kSenderName = 2,
    kReceiverName = 3,
    kMsgId = 4,
    kReplyId = 5,
    kSubject = 6,
    kPid = 7,
    kFtsKludge = 2000,
    kSeenBy2D = 2001,
    kPath2D = 2002,
    kTzUtcInfo = 2004,
};

// Attribute bits.
inline constexpr std::uint32_t kAttrPrivate = 0x00000004;
inline constexpr std::uint32_t kAttrTypeEcho = 0x01000000;
inline constexpr std::uint32_t kAttrDeleted = 0x80000000;

// A base that cannot be read at all: the message names the file (and the record).
struct BaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FixedHeader {
    std::uint32_t date_created = 0;
    std::uint32_t mod_counter = 0;
    std::uint32_t active_msgs = 0;
    std::uint32_t password_crc = 0;
    std::uint32_t base_msg_num = 0;  // the number of the first index record
};

struct Subfield {
    std::uint16_t lo_id = 0;
    std::uint16_t hi_id = 0;
    std::string data;
};

struct MessageHeader {
    std::uint16_t revision = 0;
    std::uint32_t subfield_len = 0;
    std::uint32_t times_read = 0;
    std::uint32_t msgid_crc = 0;
    std::uint32_t reply_crc = 0;
    std::uint32_t reply_to = 0;
    std::uint32_t reply_1st = 0;
    std::uint32_t reply_next = 0;
    std::uint32_t date_written = 0;  // seconds from 1970, local time
    std::uint32_t date_received = 0;
    std::uint32_t date_processed = 0;
    std::uint32_t message_number = 0;  // as the writer stored it; not trusted
    std::uint32_t attribute = 0;
    std::uint32_t attribute2 = 0;
    std::uint32_t txt_offset = 0;
    std::uint32_t txt_len = 0;
    std::uint32_t password_crc = 0;
    std::uint32_t cost = 0;
    std::vector<Subfield> subfields;

    // The first subfield with this id, if any.
    const Subfield* find(std::uint16_t id) const;
};

struct IndexRecord {
    std::uint32_t user_crc = 0;
    std::uint32_t hdr_offset = kNoHeader;
};

// The fixed header of a .JHR image; throws BaseError (naming `name`) when it is shorter than
// 1024 bytes or does not start with "JAM\0".
FixedHeader decode_fixed_header(std::span<const std::byte> jhr, std::string_view name);

// The index records of a .JDX image; throws BaseError when its length is no multiple of 8.
std::vector<IndexRecord> decode_index(std::span<const std::byte> jdx, std::string_view name);

// A little-endian 32-bit field at `p`, as JAM stores its numbers.
inline std::uint32_t le32_at(const std::byte* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The index records of a .JDX of `size` bytes; throws BaseError, naming the file `name`, when
// that is no whole number of them.
std::uint64_t index_record_count(std::uint64_t size, std::string_view name);

// Throws BaseError when index record `position` (message `number`) of the .JDX `jdx_name`
// points at a header that cannot lie in the .JHR `jhr_name` of `jhr_size` bytes: header and
// index do not agree.
[[noreturn]] void header_offset_error(std::uint32_t offset, std::uint64_t jhr_size, std::size_t position,
                                      std::uint32_t number, std::string_view jdx_name, std::string_view jhr_name);
inline void check_header_offset(std::uint32_t offset, std::uint64_t jhr_size, std::size_t position,
                                std::uint32_t number, std::string_view jdx_name, std::string_view jhr_name) {
    if (offset > jhr_size || jhr_size - offset < kMessageHeaderSize)
        header_offset_error(offset, jhr_size, position, number, jdx_name, jhr_name);
}

// The message header at `offset` of a .JHR image, or the reason it cannot be read. Subfields
// are read tolerantly: up to the length the header gives or the end of the image, whichever
// comes first, and a subfield whose length runs past that end is cut there.
struct DecodedHeader {
    std::optional<MessageHeader> header;
    std::string error;  // set when header is empty
};
DecodedHeader decode_message_header(std::span<const std::byte> jhr, std::uint32_t offset);

// A message header read in place: its fixed part decoded (`fixed.subfields` left empty) and
// the bytes of its subfields as the tolerant reading above takes them, inside the image.
struct HeaderView {
    MessageHeader fixed;
    std::span<const std::byte> subfields;
};
struct ViewedHeader {
    std::optional<HeaderView> view;
    std::string error;  // set when view is empty
};
// The header at `offset` of a .JHR of `file_size` bytes, from `image`, which holds the file's
// bytes from `image_at` on: at least the header's fixed part and its subfields, or up to the
// file's end when they run past it. The same checks as decode_message_header, no copies.
ViewedHeader view_message_header(std::span<const std::byte> image, std::uint64_t image_at,
                                 std::uint64_t file_size, std::uint32_t offset);

// The checks of view_message_header alone, for a pass over many headers: the header's bytes
// in the image (its fixed part, then its subfields as far as they are there), or nothing
// when it cannot be read (view_message_header then tells why).
inline std::optional<std::span<const std::byte>> locate_message_header(std::span<const std::byte> image,
                                                                       std::uint64_t image_at,
                                                                       std::uint64_t file_size,
                                                                       std::uint32_t offset) {
    if (offset < kFixedHeaderSize || offset > file_size || file_size - offset < kMessageHeaderSize) return std::nullopt;
    const auto b = image.subspan(static_cast<std::size_t>(offset - image_at));
    if (b.size() < kMessageHeaderSize || b[0] != std::byte{'J'} || b[1] != std::byte{'A'} || b[2] != std::byte{'M'} ||
        b[3] != std::byte{0})
        return std::nullopt;
    static_assert(std::endian::native == std::endian::little, "the length is read as it is stored");
    std::uint32_t subfield_len;
    std::memcpy(&subfield_len, b.data() + 8, 4);
    const std::uint64_t to_file_end = file_size - offset - kMessageHeaderSize;
    const std::size_t end = std::min<std::size_t>(
        kMessageHeaderSize + static_cast<std::size_t>(std::min<std::uint64_t>(subfield_len, to_file_end)), b.size());
    return b.first(end);
}

// Calls fn(lo_id, hi_id, data) for each subfield of a viewed header, in their order, until fn
// returns false when it returns a bool; a subfield whose length runs past the bytes is cut
// there.
template <class Fn>
void for_each_subfield(std::span<const std::byte> bytes, Fn&& fn) {
    for (std::size_t at = 0; bytes.size() - at >= kSubfieldHeadSize;) {
        unsigned char head[kSubfieldHeadSize];
        std::memcpy(head, bytes.data() + at, kSubfieldHeadSize);
        const std::uint32_t dat_len = head[4] | std::uint32_t{head[5]} << 8 | std::uint32_t{head[6]} << 16 |
                                      std::uint32_t{head[7]} << 24;
        const std::size_t len = std::min<std::size_t>(dat_len, bytes.size() - at - kSubfieldHeadSize);
        const auto lo = static_cast<std::uint16_t>(head[0] | head[1] << 8);
        const auto hi = static_cast<std::uint16_t>(head[2] | head[3] << 8);
        const std::string_view data(reinterpret_cast<const char*>(bytes.data() + at + kSubfieldHeadSize), len);
        if constexpr (std::is_same_v<decltype(fn(lo, hi, data)), bool>) {
            if (!fn(lo, hi, data)) return;
        } else {
            fn(lo, hi, data);
        }
        at += kSubfieldHeadSize + len;
    }
}

// The text of a message from a .JDT image, or nothing when it lies outside the image.
std::optional<std::string_view> message_text(std::span<const std::byte> jdt, const MessageHeader& h);

// The base's file with extension `ext` (".jhr"): the lower- or upper-case name, whichever
// exists; the lower-case one when neither does.
std::string base_file_name(const std::string& base, const std::string& ext);

// JAM's shared lock (byte 0 of the .JHR open at `jhr_fd`), waited for up to `wait_s` while a
// writer holds it. Throws BaseError naming the file. The process loses it when it closes any
// descriptor of that file.
void lock_for_reading(int jhr_fd, const std::string& name, double wait_s);

// One message of a base as the importer takes it.
struct Message {
    std::uint32_t number = 0;    // base number + position in the index
    std::uint32_t position = 0;  // index record, from 0
    MessageHeader header;
    std::string text;
};

// A base read under JAM's lock: the fixed header and the index read whole, the headers read
// from the .JHR through a window of about a mebibyte as they are asked for (in index order a
// base's headers follow one another, so each part of the file is read once). Texts are read
// from the .JDT while the base is still open and locked.
class Base {
public:
    // `path` is the base's path without its extension; the files may carry upper- or
    // lower-case extensions. Waits up to `lock_wait_s` for a writer's lock on the .JHR.
    // Throws BaseError naming the file.
    explicit Base(const std::string& path, double lock_wait_s = 30);
    ~Base();
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;

    const FixedHeader& fixed() const { return fixed_; }
    const std::vector<IndexRecord>& index() const { return index_; }
    std::uint32_t number_of(std::size_t position) const {
        return fixed_.base_msg_num + static_cast<std::uint32_t>(position);
    }
    const std::string& jhr_name() const { return jhr_name_; }
    const std::string& jdt_name() const { return jdt_name_; }
    const std::string& jdx_name() const { return jdx_name_; }
    std::uint64_t jdt_size() const { return jdt_size_; }

    // The header of index record `position`: nothing when the index has none there (a
    // message removed from the base); error set when it cannot be read. Throws BaseError when
    // the .JHR cannot be read. With `only_subfield`, only the subfields of that id are kept
    // (a pass that needs one of them reads the header without copying the others).
    DecodedHeader header_at(std::size_t position, std::optional<std::uint16_t> only_subfield = std::nullopt) const;
    // The text of a header read from this base; nothing when it lies outside the .JDT.
    std::optional<std::string> text_of(const MessageHeader& h) const;
    // `length` bytes of the .JDT from `offset` (the texts of many messages in one read);
    // nothing when they lie outside it.
    std::optional<std::string> text_span(std::uint64_t offset, std::uint64_t length) const;

    // Lets writers in again; the base cannot be read afterwards.
    void release();

private:
    // The .JHR bytes [at, at + size) in the window, read again when a header lies outside it.
    std::span<const std::byte> jhr_window(std::uint64_t at, std::size_t size) const;

    std::string jhr_name_, jdx_name_, jdt_name_;
    int jhr_fd_ = -1, jdt_fd_ = -1;
    std::uint64_t jdt_size_ = 0, jhr_size_ = 0;
    mutable std::vector<std::byte> window_;
    mutable std::uint64_t window_at_ = 0;
    FixedHeader fixed_;
    std::vector<IndexRecord> index_;
};

}  // namespace varnelle::jam
