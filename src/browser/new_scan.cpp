// The new-message scan: the conferences walked from the current one on, each judged from its
// records and the ends of its header file, the first with a new message entered and read.
#include "browser/new_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/jam_conference.h"
#include "browser/list_screen.h"
#include "browser/message_base.h"
#include "browser/reader.h"
#include "door/display.h"
#include "door/input.h"
#include "dropfiles/caller_record.h"
#include "jam/jam_base.h"
#include "jam/lastread.h"
#include "jam/message_map.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/record_file.h"

namespace varnelle {

namespace {

constexpr std::int64_t kBackBlock = 64;  // headers read at a time from the end backwards

// Bytes [at, at + size) of an open file, as many as there are.
std::vector<std::byte> read_span(int fd, std::int64_t at, std::size_t size,
                                 const std::string& label) {
    std::vector<std::byte> out(size);
    const ssize_t n = pread_full(fd, out.data(), size, static_cast<off_t>(at));
    if (n < 0) throw DoorError{kDeviceIoError, kPlaceFileRead, label + ": " + std::strerror(errno)};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A conference's header file opened to be read, or the reason it cannot be.
struct HeaderFile {
    UniqueFd fd;
    std::string path;        // as the door names it
    std::string linux_path;  // as opened
    std::int64_t count = 0;
    std::string label() const { return dos_path_label(path, linux_path); }
};

void pass_over(int c, const std::string& why) {
    diagnose(why + "; the new-message scan passes over conference " + std::to_string(c));
}

// Nullopt with a diagnostic when the file cannot be read; count 0 when it is missing. `dir`:
// the message work directory as resolved once for a walk (empty: resolved here). The file's
// name is tried as the door writes it there first; only a name in another letter case is
// looked for through the directory.
std::optional<HeaderFile> open_header_file(int c, const std::string& dir) {
    HeaderFile h;
    h.path = header_file_path(conference_code(c));
    const std::string name = "M" + conference_code(c) + ".HDR";
    if (!dir.empty()) {
        h.linux_path = dir + "/" + name;
        h.fd = UniqueFd(open_retrying(h.linux_path, O_RDONLY));
    }
    if (!h.fd && (dir.empty() || errno == ENOENT)) {
        try {
            h.linux_path = dos_resolve(h.path);
        } catch (const DoorError& e) {
            pass_over(c, dos_file_label(h.path) + ": " + e.detail);
            return std::nullopt;
        }
        h.fd = UniqueFd(open_retrying(h.linux_path, O_RDONLY));
    }
    if (!h.fd) {
        if (errno == ENOENT) return h;
        pass_over(c, h.label() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(h.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        pass_over(c, h.label() + ": no regular file");
        return std::nullopt;
    }
    h.count = st.st_size / static_cast<std::int64_t>(kHeaderRecordLength);
    return h;
}

// The message work directory on this machine; empty when it does not resolve (each file then
// tells why).
std::string resolved_message_directory() {
    try {
        return dos_resolve(browser.message_work_directory);
    } catch (const DoorError&) {
        return {};
    }
}

// Header k (from 0) of an open header file, whole.
bool read_header_at(const HeaderFile& h, std::int64_t k,
                    std::array<std::byte, kHeaderRecordLength>& out) {
    const ssize_t n =
        pread_full(h.fd.get(), out.data(), out.size(),
                   static_cast<off_t>(k * static_cast<std::int64_t>(kHeaderRecordLength)));
    if (n < 0)
        throw DoorError{kDeviceIoError, kPlaceFileRead, h.label() + ": " + std::strerror(errno)};
    return static_cast<std::size_t>(n) == out.size();
}

// `links`: the codes of the conferences with a link file, as listed once for a walk; null:
// each conference's link looked for by itself.
std::optional<bool> has_new(int c, std::int32_t pointer, const Viewer& viewer, ConferenceEnds* ends,
                            const std::string& dir, const std::set<std::string>* links);

// The codes of the link files (M<cccc>.JAM in any letter case) in the message work directory
// `dir`, read once; nullopt when the directory cannot be listed.
std::optional<std::set<std::string>> linked_codes(const std::string& dir) {
    if (dir.empty()) return std::nullopt;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::set<std::string> codes;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name.size() < 9 || (name[0] != 'M' && name[0] != 'm')) continue;
        std::string ext(name.substr(name.size() - 4));
        for (char& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (ext == ".JAM") codes.emplace(name.substr(1, name.size() - 5));
    }
    ::closedir(d);
    return codes;
}

std::int32_t number_at(std::span<const std::byte> rec) { return get_i32(rec, kHdrNumber); }

// Whether a header is visible and above the pointer.
bool new_to(const Viewer& viewer, std::span<const std::byte> rec, std::int32_t pointer) {
    if (number_at(rec) <= pointer) return false;
    const HeaderView v = view_header(rec);
    return message_visible(viewer, v.flags, v.from, v.to);
}

}  // namespace

ConferenceTable::ConferenceTable() : count_(browser.conference_count) {
    {
        RecordFile file(browser.conference_file_path, kConferenceRecordLength);
        conferences_ = read_span(
            file.fd(), 0, static_cast<std::size_t>(file.record_count()) * kConferenceRecordLength,
            dos_file_label(browser.conference_file_path));
    }
    pointers_.assign(static_cast<std::size_t>(std::max(count_, 0)) * kPointerRecordLength,
                     std::byte{0});
    const int u = pointer_user();
    if (u <= 0 || count_ <= 0) return;
    RecordFile file(browser.pointer_file_path, kPointerRecordLength);
    const std::int64_t at =
        (pointer_record_number(u, 1) - 1) * static_cast<std::int64_t>(kPointerRecordLength);
    auto got =
        read_span(file.fd(), at, pointers_.size(), dos_file_label(browser.pointer_file_path));
    // only whole records count; the rest read as zeros
    got.resize(got.size() / kPointerRecordLength * kPointerRecordLength);
    std::copy(got.begin(), got.end(), pointers_.begin());
}

bool ConferenceTable::may_enter_by_record(int c) const {
    const auto at = static_cast<std::size_t>(c - 1) * kConferenceRecordLength;
    if (c < 1 || at + kConferenceRecordLength > conferences_.size()) return false;
    const std::span<const std::byte> rec(conferences_.data() + at, kConferenceRecordLength);
    if (caller.security_level < get_i16(rec, kConfRequiredLevel)) return false;
    if ((std::to_integer<std::uint8_t>(rec[kConfFlags]) & kConfPrivate) == 0) return true;
    const auto p = static_cast<std::size_t>(c - 1) * kPointerRecordLength;
    return p + kPointerRecordLength <= pointers_.size() &&
           (std::to_integer<std::uint8_t>(pointers_[p + kPointerFlags]) & kMemberFlag) != 0;
}

std::int32_t ConferenceTable::pointer(int c) const {
    const auto p = static_cast<std::size_t>(c - 1) * kPointerRecordLength;
    if (c < 1 || p + kPointerRecordLength > pointers_.size()) return 0;
    return get_i32(std::span<const std::byte>(pointers_.data() + p, kPointerRecordLength),
                   kPointerLastRead);
}

std::optional<bool> conference_has_new(int c, std::int32_t pointer, const Viewer& viewer,
                                       ConferenceEnds* ends) {
    return has_new(c, pointer, viewer, ends, resolved_message_directory(), nullptr);
}

namespace {

// How long the scan waits for a tosser's lock on a linked base before passing it over.
constexpr double kLinkedLockWait = 5;

// The caller's pointer in a linked base's .JLR (0 without a record); a .JLR that cannot be
// read is told, and the pointer file's pointer stands alone.
std::uint32_t linked_pointer(const JamLink& link) {
    const int u = pointer_user();
    if (u <= 0) return 0;
    try {
        const auto rec = jam::read_last_read(link.base, jam::user_name_crc(caller.user_name),
                                             static_cast<std::uint32_t>(u), kLinkedLockWait);
        return rec ? rec->last_read : 0;
    } catch (const jam::BaseError& e) {
        diagnose(std::string(e.what()) + " (linked JAM base " + link.base +
                 ": the new-message scan takes the pointer file's pointer)");
        return 0;
    }
}

// Bytes [at, at + size) of a base's file, as many as there are.
std::vector<std::byte> read_jam_span(int fd, std::uint64_t at, std::size_t size,
                                     const std::string& name) {
    std::vector<std::byte> out(size);
    const ssize_t n = pread_full(fd, out.data(), size, static_cast<off_t>(at));
    if (n < 0) throw jam::BaseError("cannot read " + name + ": " + std::strerror(errno));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Whether the message whose header starts at `offset` of the .JHR is listed to the viewer:
// a header that can be read, its text inside the .JDT, and visible with the flags and names
// the importer maps it to (the text is read only for a private message, whose names may
// come from its character set kludge).
bool linked_message_new(int jhr, const std::string& jhr_name, std::uint64_t jhr_size, int jdt,
                        const std::string& jdt_name, std::uint64_t jdt_size, std::uint32_t offset,
                        const Viewer& viewer) {
    if (offset < jam::kFixedHeaderSize || offset > jhr_size ||
        jhr_size - offset < jam::kMessageHeaderSize)
        return false;  // a damaged message: left out of the list
    const auto head = read_jam_span(jhr, offset, jam::kMessageHeaderSize, jhr_name);
    if (head.size() < jam::kMessageHeaderSize) return false;
    const std::uint64_t whole = std::min<std::uint64_t>(
        jam::kMessageHeaderSize + std::uint64_t{jam::le32_at(head.data() + 8)}, jhr_size - offset);
    // decoded at its own offset, as in the whole file
    std::vector<std::byte> image(jam::kFixedHeaderSize);
    const auto rec = read_jam_span(jhr, offset, static_cast<std::size_t>(whole), jhr_name);
    image.insert(image.end(), rec.begin(), rec.end());
    const jam::DecodedHeader d = jam::decode_message_header(image, jam::kFixedHeaderSize);
    if (!d.header) return false;
    const jam::MessageHeader& h = *d.header;
    if (h.txt_offset > jdt_size || jdt_size - h.txt_offset < h.txt_len) return false;
    std::string text;
    if (h.attribute & jam::kAttrPrivate) {
        const auto t = read_jam_span(jdt, h.txt_offset, h.txt_len, jdt_name);
        text.assign(reinterpret_cast<const char*>(t.data()), t.size());
    }
    const import::HostMessage m = import::map_message(h, text);
    return message_visible(viewer, m.flags, m.from, m.to);
}

// has_new of a linked conference, from its base under JAM's shared lock: messages numbered
// the base's first number plus their index position. The index grows in number order, so
// only the index records above the pointer are read, from the end backwards, and the headers
// they name. Throws BaseError naming the file.
bool linked_has_new(const JamLink& link, std::int32_t pointer, const Viewer& viewer,
                    ConferenceEnds* ends) {
    // the .JLR first: its reader's lock goes when it closes the .JHR
    const std::uint32_t shown =
        std::max(static_cast<std::uint32_t>(std::max(pointer, 0)), linked_pointer(link));
    const std::string jhr_name = jam::base_file_name(link.base, ".jhr");
    const std::string jdx_name = jam::base_file_name(link.base, ".jdx");
    const std::string jdt_name = jam::base_file_name(link.base, ".jdt");
    auto open_base_file = [](const std::string& name) {
        UniqueFd fd(open_retrying(name, O_RDONLY | O_CLOEXEC));
        if (!fd) throw jam::BaseError("cannot open " + name + ": " + std::strerror(errno));
        return fd;
    };
    // sizes taken under the lock, when no writer is half way
    auto size_of = [](const UniqueFd& fd, const std::string& name) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            throw jam::BaseError(name + ": no regular file");
        return static_cast<std::uint64_t>(st.st_size);
    };
    const UniqueFd jhr = open_base_file(jhr_name);
    jam::lock_for_reading(jhr.get(), jhr_name, kLinkedLockWait);
    const UniqueFd jdx = open_base_file(jdx_name);
    const UniqueFd jdt = open_base_file(jdt_name);
    const std::uint64_t jhr_size = size_of(jhr, jhr_name);
    const std::uint64_t jdx_size = size_of(jdx, jdx_name);
    const std::uint64_t jdt_size = size_of(jdt, jdt_name);

    const jam::FixedHeader fixed = jam::decode_fixed_header(
        read_jam_span(jhr.get(), 0, jam::kFixedHeaderSize, jhr_name), jhr_name);
    if (jdx_size % jam::kIndexRecordSize != 0)
        throw jam::BaseError(jdx_name + ": its length is no whole number of index records");
    const std::uint64_t count = jdx_size / jam::kIndexRecordSize;
    const std::uint64_t first = fixed.base_msg_num;
    if (ends)
        *ends = ConferenceEnds{.count = static_cast<std::int64_t>(count),
                               .first = static_cast<std::int32_t>(first),
                               .last = static_cast<std::int32_t>(count ? first + count - 1 : 0)};
    // index positions at or below the pointer are not new
    const std::uint64_t above = shown < first ? 0 : std::uint64_t{shown} - first + 1;
    if (above >= count) return false;
    for (std::uint64_t end = count; end > above;) {
        const std::uint64_t begin =
            std::max<std::uint64_t>(above, end > kBackBlock ? end - kBackBlock : 0);
        const auto block = read_jam_span(
            jdx.get(), begin * jam::kIndexRecordSize,
            static_cast<std::size_t>((end - begin) * jam::kIndexRecordSize), jdx_name);
        for (std::size_t i = block.size() / jam::kIndexRecordSize; i-- > 0;) {
            const std::uint32_t offset = jam::le32_at(block.data() + i * jam::kIndexRecordSize + 4);
            if (offset == jam::kNoHeader) continue;
            if (linked_message_new(jhr.get(), jhr_name, jhr_size, jdt.get(), jdt_name, jdt_size,
                                   offset, viewer))
                return true;
        }
        end = begin;
    }
    return false;
}

std::optional<bool> has_new(int c, std::int32_t pointer, const Viewer& viewer, ConferenceEnds* ends,
                            const std::string& dir, const std::set<std::string>* links) {
    std::optional<JamLink> link;
    try {
        if (!links || links->count(conference_code(c)) != 0)
            link = conference_link(conference_code(c));
    } catch (const DoorError& err) {
        pass_over(c, err.detail);
        return std::nullopt;
    }
    if (link) try {
            return linked_has_new(*link, pointer, viewer, ends);
        } catch (const jam::BaseError& e) {
            pass_over(c,
                      "linked JAM base " + link->base + " (" + link->link_file + "): " + e.what());
            return std::nullopt;
        }
    std::optional<HeaderFile> h = open_header_file(c, dir);
    if (!h) return std::nullopt;
    ConferenceEnds e{.count = h->count};
    if (e.count == 0) {
        if (ends) *ends = e;
        return false;
    }
    try {
        std::array<std::byte, kHeaderRecordLength> first, last;
        if (!read_header_at(*h, 0, first) || !read_header_at(*h, e.count - 1, last))
            throw DoorError{kInputPastEnd, kPlaceFileRead, h->label() + ": the header file shrank"};
        e.first = number_at(first);
        e.last = number_at(last);
        if (ends) *ends = e;
        // numbers that grow in header order: the last header tells for all of them
        if (e.last <= pointer && (e.count == 1 || e.first < e.last)) return false;
        if (new_to(viewer, last, pointer)) return true;
        std::vector<std::byte> block(static_cast<std::size_t>(kBackBlock) * kHeaderRecordLength);
        for (std::int64_t end = e.count - 1; end > 0;) {
            const std::int64_t begin = std::max<std::int64_t>(0, end - kBackBlock);
            const std::size_t want = static_cast<std::size_t>(end - begin) * kHeaderRecordLength;
            const ssize_t got = pread_full(
                h->fd.get(), block.data(), want,
                static_cast<off_t>(begin * static_cast<std::int64_t>(kHeaderRecordLength)));
            if (got < 0)
                throw DoorError{kDeviceIoError, kPlaceFileRead,
                                h->label() + ": " + std::strerror(errno)};
            for (std::size_t i = static_cast<std::size_t>(got) / kHeaderRecordLength; i-- > 0;)
                if (new_to(viewer,
                           std::span(block).subspan(i * kHeaderRecordLength, kHeaderRecordLength),
                           pointer))
                    return true;
            end = begin;
        }
        return false;
    } catch (const DoorError& err) {
        pass_over(c, err.detail);
        return std::nullopt;
    }
}

}  // namespace

std::optional<int> next_new_conference(int start, const Viewer& viewer) {
    const ConferenceTable table;
    const std::int32_t n = table.count();
    if (n <= 0) return std::nullopt;
    if (start < 1 || start > n) start = 1;
    const std::string dir = resolved_message_directory();
    const std::optional<std::set<std::string>> links = linked_codes(dir);
    for (std::int32_t i = 0; i < n; ++i) {
        const int c = static_cast<int>((start - 1 + i) % n + 1);
        if (!table.may_enter_by_record(c)) continue;
        if (has_new(c, table.pointer(c), viewer, nullptr, dir, links ? &*links : nullptr)
                .value_or(false))
            return c;
    }
    return std::nullopt;
}

Viewer visit_viewer() {
    return Viewer{.user_name = caller.user_name,
                  .alias = caller.alias,
                  .security_level = caller.security_level,
                  .sysop_level = browser.sysop_security_level};
}

namespace {

// The first list line of the current conference numbered above `pointer`; 0 when none.
std::int64_t first_line_above(std::int32_t pointer) {
    constexpr std::int64_t kBlockLines = 512;
    RecordFile list(list_work_file_name(), kListLineLength, Links::kRefuse);
    const std::int64_t count = list.record_count();
    for (std::int64_t first = 1; first <= count; first += kBlockLines) {
        const std::int64_t lines = std::min(kBlockLines, count - first + 1);
        const auto block =
            read_span(list.fd(), (first - 1) * static_cast<std::int64_t>(kListLineLength),
                      static_cast<std::size_t>(lines) * kListLineLength, list_work_file_name());
        for (std::size_t i = 0; i + kListLineLength <= block.size(); i += kListLineLength)
            if (get_i32(std::span(block).subspan(i, kListLineLength), kLineNumber) > pointer)
                return first + static_cast<std::int64_t>(i / kListLineLength);
    }
    return 0;
}

}  // namespace

ListNext new_messages() {
    const std::optional<int> c = next_new_conference(browser.current_conference, visit_viewer());
    if (!c) {
        DISPLAY("No new messages", {.foreground = 12, .row = 23, .column = 1});
        GETLINE("  press any key to continue ", {.max_length = 1,
                                                 .time_limit = 180,
                                                 .answer_fg = 11,
                                                 .auto_return = true,
                                                 .echo = false});
        return ListNext::kRedrawPage;
    }
    // the normal entry, with its scanning line; the list work file it replaces goes first
    remove_if_present(list_work_file_name());
    write_door_conference(*c);
    enter_conference();
    // the pointer the list page would have read: the reader compares with it
    reader.pointer_at_list_time =
        shown_last_read(last_read_pointer(pointer_user(), browser.current_conference));
    const std::int64_t k = first_line_above(reader.pointer_at_list_time);
    if (k == 0) return ListNext::kRedrawPage;  // the host changed the conference meanwhile
    return read_from_line(k);
}

}  // namespace varnelle
