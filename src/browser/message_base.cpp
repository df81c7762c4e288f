// Header records and list lines decoded at their offsets, the message base paths of the
// current conference and the per-node work files.
#include "browser/message_base.h"

#include <algorithm>
#include <cstring>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/jam_conference.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/record_file.h"

namespace varnelle {

namespace {

// "7" for the code "0007".
std::string strip_zeros(std::string_view code) {
    const auto first = code.find_first_not_of('0');
    // A code made up of zeros alone, such as "0000", gives "0", so the diagnostic in message_count
    // still names a number.
    return first == std::string_view::npos ? std::string("0") : std::string(code.substr(first));
}

std::uint8_t byte_at(std::span<const std::byte> rec, std::size_t offset) {
    return static_cast<std::uint8_t>(rec[offset]);
}

}  // namespace

// The view points into `rec` and lives no longer than its bytes. `offset + width` must lie inside
// `rec`, which is not checked here. Bytes after the first NUL are ignored, whatever they hold.
std::string_view header_text(std::span<const std::byte> rec, std::size_t offset, std::size_t width) {
    const char* field = reinterpret_cast<const char*>(rec.data()) + offset;
    const void* nul = std::memchr(field, 0, width);
    return {field, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width};
}

HeaderView view_header(std::span<const std::byte> rec) {
    // The flags byte at 319 is the furthest byte read here, so a record that reaches it covers the
    // other fields too.
    static_assert(kHdrFlags < kHeaderRecordLength);
    HeaderView h;
    h.from = header_text(rec, kHdrFrom, kNameWidth);
    h.to = header_text(rec, kHdrTo, kNameWidth);
    h.subject = header_text(rec, kHdrSubject, kNameWidth);
    h.attached_file = header_text(rec, kHdrAttached, kAttachedWidth);
    h.date = header_text(rec, kHdrDate, kDateWidth);
    h.date_bytes = rec.data() + kHdrDate;
    h.message_number = get_i32(rec, kHdrNumber);
    h.flags = byte_at(rec, kHdrFlags);
    return h;
}

// Goes through view_header so that both forms cut the texts alike, then copies them into strings:
// the result may outlive `rec`.
MessageHeader decode_header(std::span<const std::byte> rec) {
    const HeaderView v = view_header(rec);
    MessageHeader h;
    h.from = v.from;
    h.to = v.to;
    h.subject = v.subject;
    h.attached_file = v.attached_file;
    h.date = v.date;
    // Copied as stored, with no cut at a NUL, so these 8 bytes can differ from `date`.
    std::memcpy(h.date_bytes.data(), v.date_bytes, h.date_bytes.size());
    h.text_offset = get_i32(rec, kHdrTextOffset);
    h.text_length = get_i32(rec, kHdrTextLength);
    h.message_number = v.message_number;
    h.reply_to = get_i32(rec, kHdrReplyTo);
    h.flags = v.flags;
    return h;
}

ListLine decode_list_line(std::span<const std::byte> rec) {
    ListLine line;
    // Only the low byte is the flag. A private message in header record 70000 stores 0x0101 here,
    // which read as 16 bits would be 257 and fail show_list_line's test for 1.
    line.private_flag = byte_at(rec, kLinePrivate);
    line.deleted = byte_at(rec, kLineDeleted);
    line.attached = get_i16(rec, kLineAttached);
    // Puts the record number together from its three places. For 70000 (0x11170) the field at
    // offset 6 holds 4464, the byte at offset 1 holds 1 and the byte at offset 3 holds 0: 4464 +
    // 65536 = 70000. The bytes are widened to unsigned first so that the shift by 24 cannot run
    // into a sign bit.
    line.header_record = static_cast<std::int32_t>(
        get_u16(rec, kLineHeaderRecord) | (std::uint32_t{byte_at(rec, kLinePrivate + 1)} << 16) |
        (std::uint32_t{byte_at(rec, kLineDeleted + 1)} << 24));
    line.message_number = get_i32(rec, kLineNumber);
    std::memcpy(line.date.data(), rec.data() + kLineDate, line.date.size());
    const char* text = reinterpret_cast<const char*>(rec.data());
    // Taken at full width with their blanks, since text() joins the three with no separator and
    // relies on 16 + 16 + 28 characters to keep the columns in line.
    line.from.assign(text + kLineFrom, 16);
    line.to.assign(text + kLineTo, 16);
    line.subject.assign(text + kLineSubject, 28);
    return line;
}

namespace {

std::string fitted(std::string_view text, std::size_t keep, std::size_t width) {
    std::string out(width, ' ');
    put_fitted(std::as_writable_bytes(std::span(out)), text, keep);
    return out;
}

}  // namespace

// The inverse of decode_list_line. `rec` must hold at least 80 bytes; only the first 80 are
// written.
void encode_list_line(const ListLine& line, std::span<std::byte> rec) {
    std::fill(rec.begin(), rec.begin() + kListLineLength, std::byte{0});
    const auto record = static_cast<std::uint32_t>(line.header_record);
    // Any nonzero flag is stored as 1, the value the list page tests for. Bits 16-23 of the record
    // number go in the high byte: 70000 gives 0x0100, or 0x0101 when private.
    put_u16(rec, kLinePrivate, static_cast<std::uint16_t>((line.private_flag ? 1u : 0u) |
                                                          (((record >> 16) & 0xFFu) << 8)));
    put_u16(rec, kLineDeleted, static_cast<std::uint16_t>((line.deleted ? 1u : 0u) |
                                                          (((record >> 24) & 0xFFu) << 8)));
    put_u16(rec, kLineAttached, line.attached ? 1 : 0);
    put_u16(rec, kLineHeaderRecord, static_cast<std::uint16_t>(record & 0xFFFFu));
    put_u32(rec, kLineNumber, static_cast<std::uint32_t>(line.message_number));
    std::memcpy(rec.data() + kLineDate, line.date.data(), line.date.size());
    put_text(rec, kLineFrom, 16, line.from, ' ');
    put_text(rec, kLineTo, 16, line.to, ' ');
    put_text(rec, kLineSubject, 28, line.subject, ' ');
}

void put_fitted(std::span<std::byte> out, std::string_view text, std::size_t keep) {
    // The limit by `out.size()` also keeps the subtraction below from wrapping when `keep` is
    // larger than the output.
    const std::size_t n = std::min({text.size(), keep, out.size()});
    std::memcpy(out.data(), text.data(), n);
    std::memset(out.data() + n, ' ', out.size() - n);
}

// Keeping 14 of 16 leaves at least two blanks between this column and the next.
std::string fit_name(std::string_view name) { return fitted(name, kNameKeep, kListNameWidth); }

// The last column of the line, so it may fill its whole width.
std::string fit_subject(std::string_view subject) { return fitted(subject, kListSubjectWidth, kListSubjectWidth); }

// Subjects that agree in their first 40 characters get the same key and so fall into one thread.
// The 41st character is always a blank.
std::string thread_key(std::string_view subject) { return fitted(subject, kThreadKeyKeep, kThreadSubjectWidth); }

std::string header_file_path(std::string_view code) {
    return dos_join(browser.message_work_directory, "M" + std::string(code) + ".HDR");
}

std::string text_file_path(std::string_view code) {
    return dos_join(browser.message_work_directory, "M" + std::string(code) + ".TXT");
}

std::int64_t message_count(std::string_view code) {
    if (const auto link = conference_link(code)) return linked_message_count(*link);
    const std::string path = header_file_path(code);
    // Asked before the file is opened, because afterwards it would exist in either case.
    const bool missing = !dos_exists(path);
    RecordFile file(path, kHeaderRecordLength);
    // The opening made it, empty: callers see an empty conference, and the sysop reads why.
    if (missing)
        diagnose(dos_file_label(path) + ": the header file of conference " + strip_zeros(code) +
                 " is missing; made empty, so the conference shows as empty");
    return file.record_count();
}

bool has_messages(std::string_view code) {
    if (const auto link = conference_link(code)) return linked_message_count(*link, 1) > 0;
    // Through message_count, so a missing header file is made and reported here as well.
    return message_count(code) > 0;
}

MessageHeader read_header(std::int64_t n) {
    // The flag decides, not a new look for a link, so it must match browser.conference_code.
    // enter_conference clears it before it sets the code of the conference it enters.
    if (browser.conference_linked) return linked_header(n);
    RecordFile file(header_file_path(browser.conference_code), kHeaderRecordLength);
    return decode_header(file.read(n));
}

std::uint8_t header_flags(std::int64_t n) {
    if (browser.conference_linked) return linked_header(n).flags;
    // With records of one byte, a record number is a byte offset plus 1, and a single byte is read
    // instead of the whole header.
    RecordFile file(header_file_path(browser.conference_code), 1);
    std::byte b{};
    // For n = 2 this is 1024 + 319 + 1 = 1344, the byte at offset 1343.
    file.read((n - 1) * static_cast<std::int64_t>(kHeaderRecordLength) + kHdrFlags + 1,
              std::span<std::byte>(&b, 1));
    return static_cast<std::uint8_t>(b);
}

std::string list_work_file_name(std::string_view code) {
    return "M" + std::string(code) + ".MB" + browser.node_text;
}
// The name follows the current conference code, so step_conference removes the old list before it
// changes the code.
std::string list_work_file_name() { return list_work_file_name(browser.conference_code); }
std::string thread_work_file_name() { return "THREADS.MB" + browser.node_text; }
std::string message_text_work_file_name() { return "MSGTXT.MB" + browser.node_text; }

// `k` is a position in the list, neither a message number nor a header record; the line's
// header_record leads to the header.
ListLine read_list_line(std::int64_t k) {
    RecordFile file(list_work_file_name(), kListLineLength, Links::kRefuse);
    return decode_list_line(file.read(k));
}

std::int64_t list_line_count() {
    RecordFile file(list_work_file_name(), kListLineLength, Links::kRefuse);
    return file.record_count();
}

ThreadRecord read_thread_record(std::int64_t r) {
    RecordFile file(thread_work_file_name(), kThreadRecordLength, Links::kRefuse);
    const auto rec = file.read(r);
    ThreadRecord t;
    // The padding stays, so the text has the same 41-character form that thread_key produces.
    t.subject.assign(reinterpret_cast<const char*>(rec.data()) + kThreadSubject, kThreadSubjectWidth);
    t.count = get_i16(rec, kThreadCount);
    return t;
}

// A missing file is no error, so callers can clear a work file without knowing whether one was
// made.
void remove_if_present(std::string_view name) {
    if (dos_exists(name)) dos_remove(name);
}

}  // namespace varnelle
