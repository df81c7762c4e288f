// The conference's message base (header and text file) and the browser's per-node work
// files: the list work file of 80-byte list lines, the thread work file and their names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dropfiles/text_fields.h"

namespace varnelle {

inline constexpr std::size_t kHeaderRecordLength = 1024;
inline constexpr std::size_t kListLineLength = 80;
inline constexpr std::size_t kThreadRecordLength = 43;
inline constexpr std::size_t kMessageTextRecordLength = 81;
inline constexpr int kLinesPerPage = 15;

// Header record offsets.
inline constexpr std::size_t kHdrFrom = 0;           // text, 61
inline constexpr std::size_t kHdrTo = 61;            // text, 61
inline constexpr std::size_t kHdrSubject = 122;      // text, 61
inline constexpr std::size_t kHdrAttached = 183;     // text, 81
inline constexpr std::size_t kHdrDate = 264;         // text, 15
inline constexpr std::size_t kHdrTextOffset = 295;   // i32, from 0
inline constexpr std::size_t kHdrTextLength = 299;   // i32
inline constexpr std::size_t kHdrNumber = 303;       // i32
inline constexpr std::size_t kHdrReplyTo = 307;      // i32, 0 = none
inline constexpr std::size_t kHdrFlags = 319;        // u8
inline constexpr std::size_t kNameWidth = 61;
inline constexpr std::size_t kAttachedWidth = 81;
inline constexpr std::size_t kDateWidth = 15;

inline constexpr std::uint8_t kFlagEcho = 0x01;
inline constexpr std::uint8_t kFlagHasReplies = 0x02;
inline constexpr std::uint8_t kFlagPrivate = 0x04;
inline constexpr std::uint8_t kFlagDeleted = 0x08;
inline constexpr std::uint8_t kFlagReceived = 0x10;
inline constexpr std::uint8_t kFlagPermanent = 0x20;

struct MessageHeader {
    std::string from, to, subject, attached_file;  // cut at their NUL
    std::string date;                               // up to its NUL
    std::array<char, 8> date_bytes{};               // first 8 bytes of the date field as stored
    std::int32_t text_offset = 0;
    std::int32_t text_length = 0;
    std::int32_t message_number = 0;
    std::int32_t reply_to = 0;
    std::uint8_t flags = 0;
};

// A header text field as stored: the bytes up to its NUL, or all `width` of them when the
// field has none (a damaged header, taken as far as its field goes).
std::string_view header_text(std::span<const std::byte> rec, std::size_t offset, std::size_t width);

// A header record's fields in place (the texts point into the record), for one pass over
// many headers without copies.
struct HeaderView {
    std::string_view from, to, subject, attached_file, date;  // see header_text
    const std::byte* date_bytes = nullptr;                      // the date field's first 8 bytes
    std::int32_t message_number = 0;
    std::uint8_t flags = 0;
    // Some text field fills its whole width without a NUL.
    bool unterminated() const {
        return from.size() == kNameWidth || to.size() == kNameWidth || subject.size() == kNameWidth ||
               attached_file.size() == kAttachedWidth || date.size() == kDateWidth;
    }
};
HeaderView view_header(std::span<const std::byte> rec);

// Decodes a 1024-byte header record, its texts as header_text takes them.
MessageHeader decode_header(std::span<const std::byte> rec);

// List line offsets (80 bytes).
inline constexpr std::size_t kLinePrivate = 0;       // i16: 0/1
inline constexpr std::size_t kLineDeleted = 2;       // i16: 0/1
inline constexpr std::size_t kLineAttached = 4;      // i16: 0/1
inline constexpr std::size_t kLineHeaderRecord = 6;  // 16 bits, see ListLine
inline constexpr std::size_t kLineNumber = 8;        // i32
inline constexpr std::size_t kLineDate = 12;         // 8 bytes
inline constexpr std::size_t kLineFrom = 20;         // 16
inline constexpr std::size_t kLineTo = 36;           // 16
inline constexpr std::size_t kLineSubject = 52;      // 28
inline constexpr std::size_t kLineTextWidth = 60;    // from + to + subject

struct ListLine {
    int private_flag = 0;
    int deleted = 0;
    int attached = 0;
    // Header record number. The 16-bit field at offset 6 holds it (as unsigned, so up to
    // 65535); for larger conferences bits 16-23 and 24-31 ride in the otherwise always-zero
    // high bytes of the private and deleted fields.
    std::int32_t header_record = 0;
    std::int32_t message_number = 0;
    std::array<char, 8> date{};
    std::string from;     // 16, fitted
    std::string to;       // 16, fitted
    std::string subject;  // 28, fitted
    // The 60 characters the list shows after the date.
    std::string text() const { return from + to + subject; }
};

ListLine decode_list_line(std::span<const std::byte> rec);
void encode_list_line(const ListLine& line, std::span<std::byte> rec);

// Name and subject fitting of the list line: a name longer than 14 characters is cut to 14
// and followed by two blanks, a shorter one padded to 16; a subject cut or padded to 28.
std::string fit_name(std::string_view name);
std::string fit_subject(std::string_view subject);
// The fitting itself: `text` cut to its first `keep` bytes, then blanks to the end of `out`.
void put_fitted(std::span<std::byte> out, std::string_view text, std::size_t keep);
inline constexpr std::size_t kNameKeep = 14, kListNameWidth = 16, kListSubjectWidth = 28;
// trim_right (blanks at the end removed, as the reader compares subjects along a thread)
// comes from dropfiles/text_fields.h.

// Message base of the current conference (browser state): paths and record access.
std::string header_file_path(std::string_view code);  // message work dir + "M" + code + ".HDR"
std::string text_file_path(std::string_view code);    // ... ".TXT"
std::int64_t message_count(std::string_view code);    // header file length / 1024
bool has_messages(std::string_view code);             // message_count(code) > 0, a linked base's not counted
MessageHeader read_header(std::int64_t n);            // record n of the current conference
std::uint8_t header_flags(std::int64_t n);            // byte 319, through a 1-byte opening

// Work files in the current directory, named with the node text.
std::string list_work_file_name();                    // "M" + conference code + ".MB" + node
std::string list_work_file_name(std::string_view code);
std::string thread_work_file_name();                  // "THREADS.MB" + node
std::string message_text_work_file_name();            // "MSGTXT.MB" + node
// List line k (from 1) of the list work file.
ListLine read_list_line(std::int64_t k);
// List work file length / 80.
std::int64_t list_line_count();

// Thread work file record (43 bytes): the thread key and the number of listed messages.
inline constexpr std::size_t kThreadSubject = 0;     // 41, blank-padded
inline constexpr std::size_t kThreadSubjectWidth = 41;
inline constexpr std::size_t kThreadCount = 41;      // i16
// Thread key: the subject cut to 40 characters and padded with blanks to 41.
std::string thread_key(std::string_view subject);
inline constexpr std::size_t kThreadKeyKeep = 40;
struct ThreadRecord {
    std::string subject;  // the 41 characters as stored
    std::int16_t count = 0;
};
// Record r (from 1) of the thread work file.
ThreadRecord read_thread_record(std::int64_t r);

// Removes the file when it exists; a file that exists and cannot be deleted throws.
void remove_if_present(std::string_view name);

}  // namespace varnelle
