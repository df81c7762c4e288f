// One JAM message as the host stores it: names and subject fitted to the header's fields,
// the date written as the host's date and time, the flags, and the text without kludges in
// CP437 with the host's line ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jam/charset.h"
#include "jam/jam_base.h"

namespace varnelle::import {

// Text fields of the host's header hold up to 60 bytes before their NUL.
inline constexpr std::size_t kHostFieldBytes = 60;

struct HostMessage {
    std::string from, to, subject;
    std::string date;  // "mm-dd-yy"
    std::string time;  // "hh:mm"
    std::uint8_t flags = 0;
    std::string text;  // lines each ended by CR
};

// The set named by the message's CHRS (or CHARSET) kludge: a kludge subfield, else a
// kludge line of the text; taken as it is when there is none.
Charset message_charset(const jam::MessageHeader& h, std::string_view jam_text);

// The set a kludge names when it is a CHRS (or CHARSET) kludge ("CHRS: UTF-8 4"), else nothing.
std::optional<Charset> kludge_charset(std::string_view kludge);

// The set named by the first CHRS (or CHARSET) kludge line (Ctrl-A) of a JAM text, if any.
std::optional<Charset> text_charset(std::string_view jam_text);

// A name or subject subfield's bytes as the host's header field holds them: up to a NUL,
// converted from `set` to CP437, then cut to 60 bytes.
std::string host_field(std::string_view data, Charset set);

// The subject threads go by: a reply's (`is_reply`) without its leading "Re:" (any letter
// case, the blanks after it), as a tosser that strips them stores it.
std::string_view thread_subject(std::string_view subject, bool is_reply);

// The text as the host keeps it: kludge lines (Ctrl-A) and SEEN-BY lines left out, tear
// and origin lines kept, CR, CR LF and LF all ending a line with CR, NULs at the end dropped.
std::string host_text(std::string_view jam_text, Charset set);

// "mm-dd-yy" and "hh:mm" of JAM's seconds (which count the writer's local time).
std::string host_date(std::uint32_t jam_seconds);
std::string host_time(std::uint32_t jam_seconds);
// The date's eight bytes "mm-dd-yy" written at `out`, without a string.
void put_host_date(std::uint32_t jam_seconds, char* out);

HostMessage map_message(const jam::MessageHeader& h, std::string_view jam_text);

}  // namespace varnelle::import
