// Header records and list lines decoded at their offsets, the message base paths of the
// current conference and the per-node work files.
#include "browser/message_base.h"

#include <algorithm>
#include <cstring>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/record_file.h"

namespace varnelle {

namespace {

std::uint8_t byte_at(std::span<const std::byte> rec, std::size_t offset) {
    return static_cast<std::uint8_t>(rec[offset]);
}

}  // namespace

MessageHeader decode_header(std::span<const std::byte> rec) {
    MessageHeader h;
    h.from = get_text_strict(rec, kHdrFrom, kNameWidth);
    h.to = get_text_strict(rec, kHdrTo, kNameWidth);
    h.subject = get_text_strict(rec, kHdrSubject, kNameWidth);
    h.attached_file = get_text_strict(rec, kHdrAttached, kAttachedWidth);
    h.date = get_text_strict(rec, kHdrDate, kDateWidth);
    std::memcpy(h.date_bytes.data(), rec.data() + kHdrDate, h.date_bytes.size());
    h.text_offset = get_i32(rec, kHdrTextOffset);
    h.text_length = get_i32(rec, kHdrTextLength);
    h.message_number = get_i32(rec, kHdrNumber);
    h.reply_to = get_i32(rec, kHdrReplyTo);
    h.flags = byte_at(rec, kHdrFlags);
    return h;
}

ListLine decode_list_line(std::span<const std::byte> rec) {
    ListLine line;
    line.private_flag = byte_at(rec, kLinePrivate);
    line.deleted = byte_at(rec, kLineDeleted);
    line.attached = get_i16(rec, kLineAttached);
    line.header_record = static_cast<std::int32_t>(
        get_u16(rec, kLineHeaderRecord) | (std::uint32_t{byte_at(rec, kLinePrivate + 1)} << 16) |
        (std::uint32_t{byte_at(rec, kLineDeleted + 1)} << 24));
    line.message_number = get_i32(rec, kLineNumber);
    std::memcpy(line.date.data(), rec.data() + kLineDate, line.date.size());
    const char* text = reinterpret_cast<const char*>(rec.data());
    line.from.assign(text + kLineFrom, 16);
    line.to.assign(text + kLineTo, 16);
    line.subject.assign(text + kLineSubject, 28);
    return line;
}

void encode_list_line(const ListLine& line, std::span<std::byte> rec) {
    std::fill(rec.begin(), rec.begin() + kListLineLength, std::byte{0});
    const auto record = static_cast<std::uint32_t>(line.header_record);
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

std::string fit_name(std::string_view name) {
    if (name.size() > 14) return std::string(name.substr(0, 14)) + "  ";
    std::string out(name);
    out.resize(16, ' ');
    return out;
}

std::string fit_subject(std::string_view subject) {
    std::string out(subject.substr(0, std::min<std::size_t>(subject.size(), 28)));
    out.resize(28, ' ');
    return out;
}

std::string thread_key(std::string_view subject) {
    std::string key(subject.substr(0, std::min<std::size_t>(subject.size(), 40)));
    key.resize(kThreadSubjectWidth, ' ');
    return key;
}

std::string header_file_path(std::string_view code) {
    return dos_join(browser.message_work_directory, "M" + std::string(code) + ".HDR");
}

std::string text_file_path(std::string_view code) {
    return dos_join(browser.message_work_directory, "M" + std::string(code) + ".TXT");
}

std::int64_t message_count(std::string_view code) {
    RecordFile file(header_file_path(code), kHeaderRecordLength);
    return file.record_count();
}

MessageHeader read_header(std::int64_t n) {
    RecordFile file(header_file_path(browser.conference_code), kHeaderRecordLength);
    return decode_header(file.read(n));
}

std::uint8_t header_flags(std::int64_t n) {
    RecordFile file(header_file_path(browser.conference_code), 1);
    std::byte b{};
    file.read((n - 1) * static_cast<std::int64_t>(kHeaderRecordLength) + kHdrFlags + 1,
              std::span<std::byte>(&b, 1));
    return static_cast<std::uint8_t>(b);
}

std::string list_work_file_name(std::string_view code) {
    return "M" + std::string(code) + ".MB" + browser.node_text;
}
std::string list_work_file_name() { return list_work_file_name(browser.conference_code); }
std::string thread_work_file_name() { return "THREADS.MB" + browser.node_text; }
std::string message_text_work_file_name() { return "MSGTXT.MB" + browser.node_text; }

ListLine read_list_line(std::int64_t k) {
    RecordFile file(list_work_file_name(), kListLineLength);
    return decode_list_line(file.read(k));
}

std::int64_t list_line_count() {
    RecordFile file(list_work_file_name(), kListLineLength);
    return file.record_count();
}

ThreadRecord read_thread_record(std::int64_t r) {
    RecordFile file(thread_work_file_name(), kThreadRecordLength);
    const auto rec = file.read(r);
    ThreadRecord t;
    t.subject.assign(reinterpret_cast<const char*>(rec.data()) + kThreadSubject, kThreadSubjectWidth);
    t.count = get_i16(rec, kThreadCount);
    return t;
}

void remove_if_present(std::string_view name) {
    if (dos_exists(name)) dos_remove(name);
}

}  // namespace varnelle
