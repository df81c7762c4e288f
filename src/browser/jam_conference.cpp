// The linked JAM conference read at entry: the link file, the base under JAM's lock, and each
// message mapped onto a host header and text in the conference's work files.
#include "browser/jam_conference.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/message_base.h"
#include "dropfiles/text_fields.h"
#include "dropfiles/caller_record.h"
#include "jam/jam_base.h"
#include "jam/lastread.h"
#include "jam/message_map.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/sys_error.h"
#include "platform/text_file.h"

namespace varnelle {

namespace {

namespace fs = std::filesystem;

// Where the host keeps the time of day beside the date; the list and the reader show the date.
constexpr std::size_t kHdrTime = 279, kTimeWidth = 16;

// The field as the host's writer stores it: the text's bytes, a NUL after them when it is shorter.
void put_text(std::span<std::byte> rec, std::size_t at, std::size_t width, std::string_view text) {
    const std::size_t n = std::min(width, text.size());
    for (std::size_t i = 0; i < n; ++i) rec[at + i] = std::byte(static_cast<unsigned char>(text[i]));
    if (n < width) rec[at + n] = std::byte{0};
}

void put_i32(std::span<std::byte> rec, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) rec[at + static_cast<std::size_t>(i)] = std::byte(static_cast<unsigned char>(v >> (8 * i)));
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

std::int64_t linked_message_count(const JamLink& link) {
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
            if (!(b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF)) ++count;
        }
        if (static_cast<std::size_t>(n) < block.size()) break;
        at += n;
    }
    return count;
}

std::string linked_header_work_file_name() { return "JAMHDR.MB" + browser.node_text; }
std::string linked_text_work_file_name() { return "JAMTXT.MB" + browser.node_text; }

LinkedBuild build_linked_files(const JamLink& link, const std::string& header_path, const std::string& text_path,
                               double lock_wait_s) {
    LinkedBuild out;
    try {
        jam::Base base(link.base, lock_wait_s);
        const auto& index = base.index();
        const std::size_t count = index.size();
        const std::uint32_t first = base.number_of(0);
        // First pass over the headers: which are listed (read whole, before the first whose
        // text is not all in the .JDT yet: a tosser still writing, and the list ends there),
        // each one's parent among the earlier listed messages (by ReplyTo, or by the MSGID the
        // REPLY kludge names), and so which have replies. Only these few bytes a message are
        // kept; the second pass reads each header again as it writes it.
        std::vector<std::uint32_t> parent(count, 0);
        std::vector<std::uint8_t> has_replies(count, 0), readable(count, 0);
        // a parent is listed when it is an earlier message of the index with a header
        auto link_parent = [&](std::size_t pos, std::uint32_t p) {
            if (p >= first && p - first < pos && readable[p - first]) {
                parent[pos] = p;
                has_replies[p - first] = 1;
            }
        };
        // Messages without ReplyTo whose REPLY kludge names a MSGID: linked once the MSGIDs
        // they name are known (the first message that carries each).
        std::vector<std::pair<std::size_t, std::string>> by_reply;
        std::string first_damage;
        std::size_t listed_end = count;  // positions from here on are not listed
        for (std::size_t pos = 0; pos < count; ++pos) {
            auto d = base.header_at(pos, jam::kReplyId);
            if (!d.header) {
                if (!d.error.empty() && out.damaged++ == 0)
                    first_damage = "message " + std::to_string(base.number_of(pos)) + ": " + d.error;
                continue;
            }
            const jam::MessageHeader& h = *d.header;
            readable[pos] = 1;
            if (pos >= listed_end) continue;
            if (h.txt_offset > base.jdt_size() || base.jdt_size() - h.txt_offset < h.txt_len) {
                listed_end = pos;
                continue;
            }
            if (h.reply_to != 0)
                link_parent(pos, h.reply_to);
            else if (const jam::Subfield* r = h.find(jam::kReplyId))
                by_reply.emplace_back(pos, r->data);
        }
        if (!by_reply.empty()) {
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
        }
        if (out.damaged != 0)
            diagnose(base.jhr_name() + ": " + first_damage + "; left out of the list" +
                     (out.damaged > 1 ? " (" + std::to_string(out.damaged) + " such messages in this base)" : ""));

        // Second pass: the host's records and texts, written in blocks as they are made.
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
        for (std::size_t pos = 0; pos < listed_end; ++pos) {
            auto d = base.header_at(pos);
            if (!d.header) continue;
            const jam::MessageHeader& h = *d.header;
            const auto text = text_of(h);
            if (!text) break;  // the .JDT shrank under the lock: a writer ignoring it
            const import::HostMessage m = import::map_message(h, *text);
            const std::size_t at = recs.size();
            recs.resize(at + kHeaderRecordLength);
            const std::span<std::byte> rec(recs.data() + at, kHeaderRecordLength);
            put_text(rec, kHdrFrom, kNameWidth, m.from);
            put_text(rec, kHdrTo, kNameWidth, m.to);
            put_text(rec, kHdrSubject, kNameWidth, m.subject);
            put_text(rec, kHdrAttached, kAttachedWidth, "");
            put_text(rec, kHdrDate, kDateWidth, m.date);
            put_text(rec, kHdrTime, kTimeWidth, m.time);
            put_i32(rec, kHdrTextOffset, static_cast<std::uint32_t>(text_at));
            put_i32(rec, kHdrTextLength, static_cast<std::uint32_t>(m.text.size()));
            put_i32(rec, kHdrNumber, base.number_of(pos));
            put_i32(rec, kHdrReplyTo, parent[pos]);
            rec[kHdrFlags] = std::byte(m.flags | (has_replies[pos] ? kFlagHasReplies : 0));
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

void enter_linked_conference() {
    const auto link = conference_link(browser.conference_code);
    if (!link) return;
    const LinkedBuild built = build_linked_files(*link, linked_header_work_file_name(), linked_text_work_file_name());
    browser.conference_linked = true;
    // The conference's total is what the base holds, as the importer counts it into the
    // conference file (right-aligned in 7, a wider figure in full).
    std::string total = std::to_string(built.messages);
    if (total.size() < 7) total.insert(0, 7 - total.size(), ' ');
    browser.conference_total_text = total;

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
