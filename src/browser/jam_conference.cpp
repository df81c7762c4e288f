// The linked JAM conference: the link file; the base scanned in place under JAM's lock, each
// message handed to the scan as a host header; a message read from the base when the reader
// opens it, checked to be the one the scan listed; the whole headers and texts written into
// work files only for a search.
#include "browser/jam_conference.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/message_base.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/text_fields.h"
#include "jam/jam_base.h"
#include "jam/lastread.h"
#include "jam/message_map.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

namespace fs = std::filesystem;

// Where the host keeps the time of day beside the date; the list and the reader show the date.
constexpr std::size_t kHdrTime = 279, kTimeWidth = 16;

// The field as the host's writer stores it: the text's bytes, a NUL after them when it is shorter.
void put_host_text(std::span<std::byte> rec, std::size_t at, std::size_t width, std::string_view text) {
    const std::size_t n = std::min(width, text.size());
    if (n != 0) std::memcpy(rec.data() + at, text.data(), n);
    if (n < width) rec[at + n] = std::byte{0};
}

// The base's file with this extension, in either letter case; empty when there is none.
std::string base_file(const std::string& base, const char* lower, const char* upper) {
    for (const char* ext : {lower, upper}) {
        struct stat st{};
        if (::stat((base + ext).c_str(), &st) == 0) return base + ext;
    }
    return {};
}

// A base that cannot be read: 53 when one of its files is missing, 62 when it is damaged.
[[noreturn]] void base_failure(const JamLink& link, const std::string& why) {
    const bool missing = base_file(link.base, ".jhr", ".JHR").empty() || base_file(link.base, ".jdx", ".JDX").empty() ||
                         base_file(link.base, ".jdt", ".JDT").empty();
    throw DoorError{missing ? kFileNotFound : kInputPastEnd, kPlaceJamBase,
                    "linked JAM base " + link.base + " (" + link.link_file + "): " + why};
}

void write_whole(int fd, const std::string& path, const void* data, std::size_t size, off_t at) {
    const ssize_t n = pwrite_full(fd, data, size, at);
    if (n < 0) throw_file_error(errno, path, kPlaceJamBase);
    if (static_cast<std::size_t>(n) < size) throw_file_error(ENOSPC, path, kPlaceJamBase);
}

UniqueFd create_work_file(const std::string& path) {
    UniqueFd fd(open_retrying(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) throw_file_error(errno, path, kPlaceJamBase);
    return fd;
}

// How long a pointer write waits for a tosser's lock: the caller is reading meanwhile. A write
// that gives up is carried by the next one.
constexpr double kLastReadLockWait = 2;

// A lastread problem said once a visit (the same text is not said again).
void tell_once(const std::string& text) {
    static std::string told;
    if (text == told) return;
    told = text;
    diagnose(text);
}

// The host header record of a mapped message, as the importer writes it: the texts, the date
// and time, the text's place in the text file, the number, the message replied to and the flags.
void put_host_record(std::span<std::byte> rec, const import::HostMessage& m, std::uint32_t number,
                     std::uint32_t parent, bool has_replies, std::uint64_t text_at) {
    put_host_text(rec, kHdrFrom, kNameWidth, m.from);
    put_host_text(rec, kHdrTo, kNameWidth, m.to);
    put_host_text(rec, kHdrSubject, kNameWidth, m.subject);
    put_host_text(rec, kHdrAttached, kAttachedWidth, "");
    put_host_text(rec, kHdrDate, kDateWidth, m.date);
    put_host_text(rec, kHdrTime, kTimeWidth, m.time);
    put_u32(rec, kHdrTextOffset, static_cast<std::uint32_t>(text_at));
    put_u32(rec, kHdrTextLength, static_cast<std::uint32_t>(m.text.size()));
    put_u32(rec, kHdrNumber, number);
    put_u32(rec, kHdrReplyTo, parent);
    rec[kHdrFlags] = std::byte(m.flags | (has_replies ? kFlagHasReplies : 0));
}

// The host's flags of a JAM message's attributes.
std::uint8_t host_flags(std::uint32_t attribute) {
    return static_cast<std::uint8_t>(((attribute & jam::kAttrPrivate) ? kFlagPrivate : 0) |
                                     ((attribute & jam::kAttrDeleted) ? kFlagDeleted : 0) |
                                     ((attribute & jam::kAttrTypeEcho) ? kFlagEcho : 0));
}

// The index positions whose message numbers (the base's first number and the position) the
// host's 32-bit signed numbers hold: the messages past them are not listed.
std::size_t numbered_positions(std::uint32_t base_number) {
    constexpr std::uint64_t kHighest = 0x7FFFFFFF;
    return base_number > kHighest ? 0 : static_cast<std::size_t>(kHighest - base_number + 1);
}

// Which messages of a base's first `positions` index records are listed and how they link:
// listed are those whose header can be read, before the first whose text is not all in the
// .JDT yet; each one's parent is an earlier message with a header (by ReplyTo, or by the MSGID
// the REPLY kludge names: the first message that carries it), which so has replies.
struct ReplyLinks {
    std::vector<std::uint32_t> parent;     // by index position: the number replied to, 0 none
    std::vector<std::uint8_t> has_replies; // by index position
    std::size_t listed_end = 0;            // positions from here on are not listed
    std::int64_t damaged = 0;              // headers that cannot be read
};

ReplyLinks link_replies(const jam::Base& base, std::size_t positions) {
    const std::size_t count = std::min({base.index().size(), positions, numbered_positions(base.fixed().base_msg_num)});
    const std::uint32_t first = base.number_of(0);
    ReplyLinks out;
    out.parent.assign(count, 0);
    out.has_replies.assign(count, 0);
    out.listed_end = count;
    std::vector<std::uint8_t> readable(count, 0);
    auto link_parent = [&](std::size_t pos, std::uint32_t p) {
        if (p >= first && p - first < pos && readable[p - first]) {
            out.parent[pos] = p;
            out.has_replies[p - first] = 1;
        }
    };
    // Messages without ReplyTo whose REPLY kludge names a MSGID: linked once the MSGIDs they
    // name are known.
    std::vector<std::pair<std::size_t, std::string>> by_reply;
    for (std::size_t pos = 0; pos < count; ++pos) {
        auto d = base.header_at(pos, jam::kReplyId);
        if (!d.header) {
            if (!d.error.empty()) ++out.damaged;
            continue;
        }
        const jam::MessageHeader& h = *d.header;
        readable[pos] = 1;
        if (pos >= out.listed_end) continue;
        if (h.txt_offset > base.jdt_size() || base.jdt_size() - h.txt_offset < h.txt_len) {
            out.listed_end = pos;
            continue;
        }
        if (h.reply_to != 0)
            link_parent(pos, h.reply_to);
        else if (const jam::Subfield* r = h.find(jam::kReplyId))
            by_reply.emplace_back(pos, r->data);
    }
    if (by_reply.empty()) return out;
    struct Named {
        std::uint32_t number = 0;
        bool found = false;
    };
    std::unordered_map<std::string, Named> named;  // MSGID: the first message with it
    for (const auto& [pos, id] : by_reply) named.emplace(id, Named{});
    for (std::size_t pos = 0; pos < count; ++pos) {
        if (!readable[pos]) continue;
        auto d = base.header_at(pos, jam::kMsgId);
        if (!d.header) continue;
        if (const jam::Subfield* id = d.header->find(jam::kMsgId))
            if (auto it = named.find(id->data); it != named.end() && !it->second.found)
                it->second = Named{base.number_of(pos), true};
    }
    for (const auto& [pos, id] : by_reply)
        if (const Named& n = named.at(id); n.found) link_parent(pos, n.number);
    return out;
}

UniqueFd open_base_file(const std::string& name) {
    UniqueFd fd(open_retrying(name, O_RDONLY | O_CLOEXEC));
    if (!fd) throw jam::BaseError("cannot open " + name + ": " + std::strerror(errno));
    return fd;
}

std::uint64_t file_size(int fd, const std::string& name) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) throw jam::BaseError("cannot read " + name + ": " + std::strerror(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// A name or subject subfield as the host's field holds it (up to a NUL, at most 60 bytes)
// when those bytes are ASCII, found 16 bytes a step; nothing when they are not. The steps
// read up to kFieldReach bytes from the field's start, past its end.
constexpr std::size_t kFieldReach = 64;
static_assert(kFieldReach >= import::kHostFieldBytes && kFieldReach % 16 == 0 && kFieldReach >= kScanReadable);
[[gnu::always_inline]] inline std::optional<std::string_view> fitted_ascii(std::string_view data) {
    const std::size_t limit = std::min(data.size(), import::kHostFieldBytes);
#if defined(__SSE2__)
    for (std::size_t at = 0; at < limit; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + at));
        const unsigned in_field = limit - at >= 16 ? 0xFFFFu : (1u << (limit - at)) - 1;
        const unsigned nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & in_field;
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & in_field;
        if (nul != 0) {
            const unsigned first = static_cast<unsigned>(std::countr_zero(nul));
            if ((high & ((1u << first) - 1)) != 0) return std::nullopt;
            return data.substr(0, at + first);
        }
        if (high != 0) return std::nullopt;
    }
    return data.substr(0, limit);
#else
    const std::string_view d = data.substr(0, std::min(limit, data.find('\0')));
    for (const char c : d)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    return d;
#endif
}

bool all_ascii(std::string_view s) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        any |= w;
    }
    for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080ull) == 0;
}

// What the conference entered last found in its base: where each header record's message
// lies; the reply links, made at the first message read; the text of the last message read,
// kept for the reader.
struct LinkedEntry {
    std::optional<JamLink> link;
    std::uint32_t base_number = 0;
    std::size_t positions = 0;
    std::vector<LinkedRecord> records;
    std::optional<ReplyLinks> links;
    bool search_files_built = false;
    std::string last_text;
};
LinkedEntry& entry() {
    static LinkedEntry e;
    return e;
}

// How long reading a message waits for a tosser's lock, as the entry does.
constexpr double kReadLockWait = 10;

[[noreturn]] void base_changed(const JamLink& link) {
    throw LinkedBaseChanged("linked JAM base " + link.base +
                            ": changed since the conference was entered (packed, or a message taken out of its "
                            "index); the conference is entered again");
}

// The message the scan listed at `m` is still there: the same first number, the same header
// offset at its index position.
void check_listed(const jam::Base& base, const LinkedRecord& m) {
    const LinkedEntry& e = entry();
    if (base.fixed().base_msg_num != e.base_number || m.position >= e.positions ||
        m.position >= base.index().size() || base.index()[m.position].hdr_offset != m.hdr_offset)
        base_changed(*e.link);
}

}  // namespace

std::optional<JamLink> conference_link(std::string_view code) {
    const std::string path = dos_join(browser.message_work_directory, "M" + std::string(code) + ".JAM");
    if (!dos_exists(path)) return std::nullopt;
    const std::string linux_path = dos_resolve(path);
    const auto lines = trimmed_lines(read_text_lines(path), 3);
    JamLink link;
    link.link_file = linux_path;
    fs::path base(lines[0]);
    if (base.is_relative()) base = fs::path(linux_path).parent_path() / base;
    link.base = base.lexically_normal().string();
    link.address = lines[1];
    link.origin = lines[2];
    if (lines[0].empty())
        throw DoorError{kInputPastEnd, kPlaceJamBase, linux_path + ": the link file names no JAM base"};
    return link;
}

std::int64_t linked_message_count(const JamLink& link, std::int64_t at_most) {
    const std::string jdx = base_file(link.base, ".jdx", ".JDX");
    if (jdx.empty() || base_file(link.base, ".jhr", ".JHR").empty())
        base_failure(link, "its index or header file is missing");
    const UniqueFd fd(open_retrying(jdx, O_RDONLY | O_CLOEXEC));
    if (!fd) base_failure(link, jdx + ": " + std::strerror(errno));
    std::int64_t count = 0;
    std::vector<std::byte> block(std::size_t{1} << 16);
    for (off_t at = 0;;) {
        const ssize_t n = pread_full(fd.get(), block.data(), block.size(), at);
        if (n < 0) base_failure(link, jdx + ": " + std::strerror(errno));
        for (ssize_t i = 0; i + 8 <= n; i += 8) {
            const auto* b = reinterpret_cast<const unsigned char*>(block.data() + i + 4);
            if (!(b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) && ++count == at_most) return count;
        }
        if (static_cast<std::size_t>(n) < block.size()) break;
        at += n;
    }
    return count;
}

std::string linked_header_work_file_name() { return "JAMHDR.MB" + browser.node_text; }
std::string linked_text_work_file_name() { return "JAMTXT.MB" + browser.node_text; }

// ---- the scan, straight from the base ---------------------------------------------------

namespace {

// A base's files opened for the scan, in the order the importer's reader takes them: the
// header file and its lock (held until they are closed), its base header, the index, the text
// file.
struct BaseFiles {
    std::string jhr_name, jdx_name, jdt_name;
    UniqueFd jhr, jdx, jdt;
    std::uint64_t jhr_size = 0, jdx_records = 0, jdt_size = 0;
    jam::FixedHeader fixed;

    BaseFiles(const std::string& base, double lock_wait_s) {
        jhr_name = jam::base_file_name(base, ".jhr");
        jdx_name = jam::base_file_name(base, ".jdx");
        jdt_name = jam::base_file_name(base, ".jdt");
        jhr = open_base_file(jhr_name);
        jam::lock_for_reading(jhr.get(), jhr_name, lock_wait_s);
        jhr_size = file_size(jhr.get(), jhr_name);
        std::array<std::byte, jam::kFixedHeaderSize> head{};
        const ssize_t n = pread_full(jhr.get(), head.data(), head.size(), 0);
        if (n < 0) throw jam::BaseError("cannot read " + jhr_name + ": " + std::strerror(errno));
        fixed = jam::decode_fixed_header(std::span(head.data(), static_cast<std::size_t>(n)), jhr_name);
        jdx = open_base_file(jdx_name);
        jdx_records = jam::index_record_count(file_size(jdx.get(), jdx_name), jdx_name);
        jdt = open_base_file(jdt_name);
        jdt_size = file_size(jdt.get(), jdt_name);
    }
};

// A host field for the scan made in a buffer of its own (a converted text), readable for as
// many bytes past it as the scan reads.
struct FieldBuffer {
    std::array<std::byte, import::kHostFieldBytes + kScanReadable> bytes{};
    std::string_view put(std::string_view text) {
        const std::size_t n = std::min(text.size(), import::kHostFieldBytes);
        if (n != 0) std::memmove(bytes.data(), text.data(), n);
        return {reinterpret_cast<const char*>(bytes.data()), n};
    }
};

// The fields of a message header's fixed part the scan takes.
struct Fixed {
    std::uint32_t reply_to, date_written, attribute, txt_offset, txt_len;
};

// One pass of the scan over a base whose .JHR is mapped: every object with a destructor lives
// outside run(), which the fault of a header file that shrinks leaves without unwinding.
struct BasePass {
    BaseFiles& f;
    LinkedScan& out;
    MessageScan& scan;
    std::vector<std::byte>& index;     // index records read at a time
    std::string& text;                 // a message's text, for the set its kludge names
    std::array<FieldBuffer, 3>& converted;

    static constexpr std::size_t kAhead = 8, kAheadLines = 4;

    void run(std::span<const std::byte> jhr) {
        const std::size_t index_block = index.size() / jam::kIndexRecordSize;
        bool listing = true;
        std::uint32_t date_day = ~std::uint32_t{0};
        char date[8] = {};
        out.positions = static_cast<std::size_t>(f.jdx_records);
        const std::size_t numbered = numbered_positions(out.base_number);
        const std::byte* jhr_end = jhr.data() + jhr.size();
        for (std::uint64_t first = 0; first < f.jdx_records; first += index_block) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(index_block, f.jdx_records - first));
            const ssize_t n = pread_full(f.jdx.get(), index.data(), want * jam::kIndexRecordSize,
                                         static_cast<off_t>(first * jam::kIndexRecordSize));
            if (n < 0) throw jam::BaseError("cannot read " + f.jdx_name + ": " + std::strerror(errno));
            const std::size_t got = static_cast<std::size_t>(n) / jam::kIndexRecordSize;  // fewer: it shrank
            for (std::size_t i = 0; i < got; ++i) {
                const std::size_t pos = static_cast<std::size_t>(first) + i;
                const std::uint32_t offset = jam::le32_at(index.data() + i * jam::kIndexRecordSize + 4);
                // the header kAhead on asked for ahead, so that its lines arrive while these
                // are read (a prefetch outside the mapping is dropped, never a fault)
                if (i + kAhead < got) {
                    const std::uint32_t ahead = jam::le32_at(index.data() + (i + kAhead) * jam::kIndexRecordSize + 4);
                    if (ahead < jhr.size())
                        for (std::size_t line = 0; line < kAheadLines; ++line)
                            __builtin_prefetch(jhr.data() + ahead + 64 * line);
                }
                if (offset == jam::kNoHeader) continue;
                const std::uint32_t number = out.base_number + static_cast<std::uint32_t>(pos);
                jam::check_header_offset(offset, f.jhr_size, pos, number, f.jdx_name, f.jhr_name);
                const auto located = jam::locate_message_header(jhr, 0, f.jhr_size, offset);
                if (!located) {
                    if (out.damaged++ == 0)
                        out.first_damage = "message " + std::to_string(number) + ": " +
                                           jam::view_message_header(jhr, 0, f.jhr_size, offset).error;
                    continue;
                }
                if (!listing) continue;  // only damage is counted past the list's end
                const std::byte* fixed = located->data();
                const Fixed h{.reply_to = jam::le32_at(fixed + 24),
                              .date_written = jam::le32_at(fixed + 36),
                              .attribute = jam::le32_at(fixed + 52),
                              .txt_offset = jam::le32_at(fixed + 60),
                              .txt_len = jam::le32_at(fixed + 64)};
                const auto subfields = located->subspan(jam::kMessageHeaderSize);
                if (pos >= numbered || h.txt_offset > f.jdt_size || f.jdt_size - h.txt_offset < h.txt_len) {
                    listing = false;
                    out.positions = pos;
                    continue;
                }

                // The fields the scan reads, mapped as map_message maps them. A name or
                // subject of ASCII alone is the same in every set; for any other, the set
                // named by a CHRS kludge, of the header or else of the text. The first
                // subfield of each kind counts, and a missing one is an empty field; the walk
                // ends once the three are found, unless a subject starting with "Re:" of a
                // message without ReplyTo asks whether a REPLY kludge follows (the SEEN-BY and
                // PATH subfields of echomail come last).
                std::string_view from, to, subject;
                bool seen_from = false, seen_to = false, seen_subject = false, reply_id = false;
                auto may_be_reply = [&] {
                    return h.reply_to == 0 && subject.size() >= 3 && (subject[0] | 0x20) == 'r' &&
                           (subject[1] | 0x20) == 'e' && subject[2] == ':';
                };
                jam::for_each_subfield(subfields, [&](std::uint16_t id, std::uint16_t, std::string_view data) {
                    if (id == jam::kSenderName && !seen_from) from = data, seen_from = true;
                    else if (id == jam::kReceiverName && !seen_to) to = data, seen_to = true;
                    else if (id == jam::kSubject && !seen_subject) subject = data, seen_subject = true;
                    else if (id == jam::kReplyId) reply_id = true;
                    return !(seen_from && seen_to && seen_subject) || (!reply_id && may_be_reply());
                });
                std::optional<import::Charset> set;
                auto charset = [&] {
                    if (set) return *set;
                    jam::for_each_subfield(subfields, [&](std::uint16_t id, std::uint16_t, std::string_view data) {
                        if (id == jam::kFtsKludge && !set) set = import::kludge_charset(data);
                    });
                    if (set) return *set;
                    text.assign(h.txt_len, '\0');
                    const ssize_t t = pread_full(f.jdt.get(), text.data(), text.size(), static_cast<off_t>(h.txt_offset));
                    if (t < 0) throw jam::BaseError("cannot read " + f.jdt_name + ": " + std::strerror(errno));
                    text.resize(static_cast<std::size_t>(t));
                    set = import::text_charset(text).value_or(import::Charset::kAsIs);
                    return *set;
                };
                // In place when it is ASCII and the mapping goes on for as much as the scan
                // reads of it; else in a buffer of its own.
                auto host = [&](std::string_view data, FieldBuffer& buffer) __attribute__((always_inline)) -> std::string_view {
                    if (data.empty()) return buffer.put({});  // (a missing field: still readable bytes)
                    if (jhr_end - reinterpret_cast<const std::byte*>(data.data()) >= std::ptrdiff_t{kFieldReach})
                        if (const auto fitted = fitted_ascii(data)) return *fitted;
                    const std::string_view d = data.substr(0, data.find('\0'));
                    if (!all_ascii(d)) return buffer.put(import::host_field(d, charset()));
                    return buffer.put(d.substr(0, import::kHostFieldBytes));
                };
                const std::string_view host_from = host(from, converted[0]), host_to = host(to, converted[1]);
                std::string_view host_subject =
                    import::thread_subject(host(subject, converted[2]), h.reply_to != 0 || reply_id);
                // (a subject that lost its "Re:" and blanks starts later, or is empty: the scan
                // must still be able to read as much as it reads of one)
                if (const auto* at = reinterpret_cast<const std::byte*>(host_subject.data());
                    host_subject.empty() || (at >= jhr.data() && at < jhr_end && jhr_end - at < std::ptrdiff_t{kScanReadable}))
                    host_subject = converted[2].put(host_subject);
                // the date of the message before when it is the same day (echomail comes in runs)
                if (const std::uint32_t day = h.date_written / 86400; day != date_day) {
                    date_day = day;
                    import::put_host_date(h.date_written, date);
                }
                auto bytes = [](std::string_view t) { return reinterpret_cast<const std::byte*>(t.data()); };
                scan.add(ScanMessage{.from = bytes(host_from),
                                     .from_length = host_from.size(),
                                     .to = bytes(host_to),
                                     .to_length = host_to.size(),
                                     .subject = bytes(host_subject),
                                     .subject_length = host_subject.size(),
                                     .date = reinterpret_cast<const std::byte*>(date),
                                     .number = static_cast<std::int32_t>(number),
                                     .flags = host_flags(h.attribute)});

                out.records.push_back({static_cast<std::uint32_t>(pos), offset});
            }
            if (got < want) break;
        }
    }
};

LinkedScan scan_base(BaseFiles& f, std::string_view list_path, std::string_view thread_path, const Viewer& viewer) {
    LinkedScan out;
    out.base_number = f.fixed.base_msg_num;
    out.records.reserve(static_cast<std::size_t>(f.jdx_records));
    MessageScan scan(static_cast<std::int64_t>(f.jdx_records), list_path, thread_path, viewer);
    // The index read 64 KiB at a time; the headers read where they lie in the mapped .JHR.
    // (Copied 256 KiB at a time into a buffer instead, conference entry at 100,000 messages took
    // 1.25 times as long: linked_entry_bench.)
    constexpr std::size_t kIndexBlock = 8192;
    std::vector<std::byte> index(kIndexBlock * jam::kIndexRecordSize);
    std::string text;
    std::array<FieldBuffer, 3> converted;
    BasePass pass{f, out, scan, index, text, converted};
    read_through_mapping(
        f.jhr.get(), f.jhr_size, f.jhr_name,
        [](void* p, std::span<const std::byte> jhr) { static_cast<BasePass*>(p)->run(jhr); }, &pass);
    out.scan = scan.finish();
    return out;
}

}  // namespace

LinkedScan scan_linked_base(const JamLink& link, std::string_view list_path, std::string_view thread_path,
                            const Viewer& viewer, double lock_wait_s) {
    try {
        BaseFiles files(link.base, lock_wait_s);
        return scan_base(files, list_path, thread_path, viewer);
        // (closing the header file lets writers in again)
    } catch (const jam::BaseError& e) {
        base_failure(link, e.what());
    }
}

// ---- the whole headers and texts --------------------------------------------------------

LinkedBuild build_linked_files(const JamLink& link, const std::string& header_path, const std::string& text_path,
                               double lock_wait_s, std::size_t positions) {
    LinkedBuild out;
    try {
        jam::Base base(link.base, lock_wait_s);
        const ReplyLinks links = link_replies(base, positions);
        out.damaged = links.damaged;

        // The host's records and texts, written in blocks as they are made.
        UniqueFd hdr = create_work_file(header_path);
        UniqueFd txt = create_work_file(text_path);
        constexpr std::size_t kBlockRecords = 64;
        constexpr std::size_t kTextBlock = std::size_t{1} << 18;
        std::vector<std::byte> recs;
        recs.reserve(kBlockRecords * kHeaderRecordLength);
        std::string texts;
        texts.reserve(2 * kTextBlock);
        // The .JDT read in blocks: a message's text is taken from the block when it lies
        // within it (texts follow one another in the order of their headers), else a block
        // is read from its start.
        std::string jdt_block;
        std::uint64_t jdt_block_at = 0;
        auto text_of = [&](const jam::MessageHeader& h) -> std::optional<std::string_view> {
            if (h.txt_offset < jdt_block_at || h.txt_offset - jdt_block_at > jdt_block.size() ||
                jdt_block.size() - (h.txt_offset - jdt_block_at) < h.txt_len) {
                const std::uint64_t left = base.jdt_size() - std::min<std::uint64_t>(base.jdt_size(), h.txt_offset);
                auto block = base.text_span(h.txt_offset, std::max<std::uint64_t>(h.txt_len, std::min<std::uint64_t>(left, kTextBlock)));
                if (!block) block = base.text_of(h);
                if (!block) return std::nullopt;
                jdt_block = std::move(*block);
                jdt_block_at = h.txt_offset;
            }
            return std::string_view(jdt_block).substr(static_cast<std::size_t>(h.txt_offset - jdt_block_at), h.txt_len);
        };
        std::uint64_t text_at = 0, texts_written = 0;
        off_t hdr_at = 0;
        auto flush_headers = [&] {
            write_whole(hdr.get(), header_path, recs.data(), recs.size(), hdr_at);
            hdr_at += static_cast<off_t>(recs.size());
            recs.clear();
        };
        auto flush_texts = [&] {
            write_whole(txt.get(), text_path, texts.data(), texts.size(), static_cast<off_t>(texts_written));
            texts_written += texts.size();
            texts.clear();
        };
        for (std::size_t pos = 0; pos < links.listed_end; ++pos) {
            auto d = base.header_at(pos);
            if (!d.header) continue;
            const jam::MessageHeader& h = *d.header;
            const auto text = text_of(h);
            if (!text) break;  // the .JDT shrank under the lock: a writer ignoring it
            const import::HostMessage m = import::map_message(h, *text);
            const std::size_t at = recs.size();
            recs.resize(at + kHeaderRecordLength);
            put_host_record(std::span(recs.data() + at, kHeaderRecordLength), m, base.number_of(pos), links.parent[pos],
                            links.has_replies[pos] != 0, text_at);
            texts += m.text;
            text_at += m.text.size();
            ++out.messages;
            if (recs.size() >= kBlockRecords * kHeaderRecordLength) flush_headers();
            if (texts.size() >= kTextBlock) flush_texts();
        }
        flush_headers();
        flush_texts();
        base.release();
    } catch (const jam::BaseError& e) {
        base_failure(link, e.what());
    }
    return out;
}

ScanResult scan_linked_conference(const Viewer& viewer) {
    LinkedEntry& e = entry();
    LinkedScan scanned = scan_linked_base(*e.link, list_work_file_name(), thread_work_file_name(), viewer);
    const ScanResult r = scanned.scan;
    e.records = std::move(scanned.records);
    e.base_number = scanned.base_number;
    e.positions = scanned.positions;
    if (scanned.damaged != 0)
        diagnose(jam::base_file_name(e.link->base, ".jhr") + ": " + scanned.first_damage + "; left out of the list" +
                 (scanned.damaged > 1 ? " (" + std::to_string(scanned.damaged) + " such messages in this base)" : ""));
    // The conference's total is what the base holds, as the importer counts it into the
    // conference file (right-aligned in 7, a wider figure in full).
    std::string total = std::to_string(r.headers);
    if (total.size() < 7) total.insert(0, 7 - total.size(), ' ');
    browser.conference_total_text = total;
    return r;
}

namespace {

// Where the message of header record `record` lies, as the scan found it.
LinkedRecord record_of(std::int64_t record) {
    const auto& records = entry().records;
    if (record < 1 || static_cast<std::uint64_t>(record) > records.size())
        throw DoorError{kBadRecordNumber, kPlaceJamBase, "linked conference: no header record " + std::to_string(record)};
    return records[static_cast<std::size_t>(record - 1)];
}

}  // namespace

MessageHeader linked_header(std::int64_t record) {
    LinkedEntry& e = entry();
    const LinkedRecord m = record_of(record);
    try {
        jam::Base base(e.link->base, kReadLockWait);
        check_listed(base, m);
        const auto d = base.header_at(m.position);
        if (!d.header) base_changed(*e.link);
        const auto text = base.text_of(*d.header);
        if (!text) base_changed(*e.link);
        if (!e.links) e.links = link_replies(base, e.positions);
        base.release();
        const import::HostMessage hm = import::map_message(*d.header, *text);
        std::array<std::byte, kHeaderRecordLength> rec{};
        put_host_record(rec, hm, e.base_number + m.position, e.links->parent[m.position],
                        e.links->has_replies[m.position] != 0, 0);
        e.last_text = hm.text;
        return decode_header(rec);
    } catch (const jam::BaseError& err) {
        base_failure(*e.link, err.what());
    }
}

const std::string& linked_message_text() { return entry().last_text; }

void build_linked_search_files() {
    LinkedEntry& e = entry();
    if (e.search_files_built) return;
    try {
        jam::Base base(e.link->base, kReadLockWait);
        for (const LinkedRecord& r : e.records) check_listed(base, r);
    } catch (const jam::BaseError& err) {
        base_failure(*e.link, err.what());
    }
    const LinkedBuild built =
        build_linked_files(*e.link, linked_header_work_file_name(), linked_text_work_file_name(), kReadLockWait, e.positions);
    if (built.messages != static_cast<std::int64_t>(e.records.size())) base_changed(*e.link);
    e.search_files_built = true;
}

void enter_linked_conference() {
    entry() = LinkedEntry{};
    const auto link = conference_link(browser.conference_code);
    if (!link) return;
    browser.conference_linked = true;
    entry().link = link;

    browser.linked_last_read = 0;
    if (const int u = pointer_user(); u > 0) try {
            const auto rec = jam::read_last_read(link->base, jam::user_name_crc(caller.user_name),
                                                 static_cast<std::uint32_t>(u));
            if (rec) browser.linked_last_read = static_cast<std::int32_t>(rec->last_read);
        } catch (const jam::BaseError& e) {
            tell_once(std::string(e.what()) + " (linked JAM base " + link->base + ": the pointer file's pointer is shown)");
        }
}

std::int32_t shown_last_read(std::int32_t pointer_file_pointer) {
    if (!browser.conference_linked) return pointer_file_pointer;
    return std::max(pointer_file_pointer, browser.linked_last_read);
}

void write_linked_last_read(std::int32_t message_number) {
    const int u = pointer_user();
    if (!browser.conference_linked || u <= 0 || message_number <= 0) return;
    const auto link = conference_link(browser.conference_code);
    if (!link) return;
    try {
        const auto rec = jam::write_last_read(
            link->base, jam::user_name_crc(caller.user_name), static_cast<std::uint32_t>(u),
            static_cast<std::uint32_t>(message_number), static_cast<std::uint32_t>(browser.linked_last_read), kLastReadLockWait);
        browser.linked_last_read = static_cast<std::int32_t>(rec.last_read);
    } catch (const jam::BaseError& e) {
        tell_once(std::string(e.what()) + " (linked JAM base " + link->base + ": the pointer file's pointer is kept)");
    }
}

}  // namespace varnelle
