// The JAM message writer: one caller's message appended to a JAM base (.JHR, .JDT, .JDX)
// under JAM's lock, with the subfields and text lines FidoNet tossers export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jam/jam_base.h"

namespace varnelle::jam_post {

// The base's layout, as the reader has it.
using jam::kFixedHeaderSize;
using jam::kIndexRecordSize;
using jam::kMessageHeaderSize;
using jam::kNoHeader;
using jam::kAttrTypeEcho;
using enum jam::SubfieldId;

inline constexpr std::uint32_t kAttrLocal = 0x00000001;

// Offsets in a message header.
inline constexpr std::size_t kHdrReply1st = 28;
inline constexpr std::size_t kHdrReplyNext = 32;

// One message to write. The texts are CP437; lines have no line ends.
struct Post {
    std::string base_path;  // the base without its extension (.jhr or .JHR beside it)
    std::string from, to, subject;
    std::vector<std::string> lines;
    std::string address;         // the board's address in that network, "Z:N/F" or "Z:N/F.P"
    std::string origin;          // the origin line's text
    std::string program;         // name and version, "Varnelle 1.1": the PID and the tear line
    std::uint32_t reply_to = 0;  // the original's message number; 0 for a new message
    std::time_t now = 0;         // when it is written; 0: the clock's time
};

enum class PostStatus { kSaved, kBusy, kFailed };

struct PostResult {
    PostStatus status = PostStatus::kFailed;
    std::uint32_t number = 0;  // the new message's number when saved
    std::string error;         // kBusy, kFailed: what happened, naming the file
};

// Appends `post` to its base: text, header, index record, the original's reply chain, then
// the base header's counts, all under JAM's lock on the .JHR (waited for at most
// `lock_wait_s`, then kBusy). A write that fails takes back what it appended, so the base is
// as it was. Files are never opened through a symbolic link.
PostResult post_message(const Post& post, double lock_wait_s = 10);

// The pieces, for tests and for the writer itself.

// JAM's CRC-32 of a text in lower case (ASCII letters lowered), without the final inversion.
std::uint32_t jam_crc(std::string_view text);
// The subfields after the message header, in the order they are written: seven at the most,
// since crashmail 1.7 (as Debian builds it) reads no message of eight subfields or more.
struct Subfield {
    std::uint16_t id;
    std::string data;
};
struct Fields {
    std::string msgid;        // "ADDRESS SERIAL"
    std::string reply_msgid;  // the original's MSGID, "" when none
    int utc_offset_minutes = 0;
};
std::vector<Subfield> message_subfields(const Post& post, const Fields& fields);
std::vector<std::byte> encode_subfields(const std::vector<Subfield>& subfields);
// The .JDT text: the kludge lines CHRS and TZUTC, the lines with CR ends, the tear line and
// the origin line. The tosser's scan exports the text as it stands, kludge lines included.
std::string message_text(const Post& post, int utc_offset_minutes);
// TZUTC's value for a difference to UTC in minutes: "0100", "-0500".
std::string tzutc_value(int minutes);

}  // namespace varnelle::jam_post
