// A linked JAM conference: the link file M<cccc>.JAM beside the conference's header file, and
// the base read at entry into the conference's own header and text work files, each message
// mapped onto the host's header and text as halvic-import maps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnelle {

// The link file's three lines: the base's path without its extension (made absolute against
// the link file's directory), the board's FTN address in that network (empty: read only) and
// the origin line's text.
struct JamLink {
    std::string link_file;  // the link file's Linux path, for error texts
    std::string base;
    std::string address;
    std::string origin;
};

// The link of conference `code` (message work directory + "M" + code + ".JAM", the name
// matched in any letter case), or none for a host conference.
std::optional<JamLink> conference_link(std::string_view code);

// The messages a linked base holds by its index (records that name a header). A base that
// cannot be read throws DoorError 53 or 62 naming the JAM file.
std::int64_t linked_message_count(const JamLink& link);

// The work files that hold a linked conference as host headers and texts while it is entered.
std::string linked_header_work_file_name();  // "JAMHDR.MB" + node
std::string linked_text_work_file_name();    // "JAMTXT.MB" + node

// What the build of the work files found: the headers written, and the messages of the base
// left out because their header could not be read.
struct LinkedBuild {
    std::int64_t messages = 0;
    std::int64_t damaged = 0;
};

// Reads the base under JAM's lock (waiting at most `lock_wait_s` for a writer) and writes
// every message the base holds whole (header, index and text) into the two work files:
// message numbers the base's first number plus the index position, replies linked to an
// earlier message by ReplyTo or by the MSGID the REPLY kludge names, flags and text as the
// importer maps them. A message whose text lies past the end of the .JDT (a tosser still
// writing) ends the list there. Damaged messages are named once in the diagnostics. A base
// that cannot be read throws DoorError 53 or 62 naming the JAM file; nothing of the base is
// written.
LinkedBuild build_linked_files(const JamLink& link, const std::string& header_path,
                               const std::string& text_path, double lock_wait_s = 10);

// At conference entry (browser state): when the current conference is linked, its base read
// into the work files, and the conference's header and text paths name them from then on;
// the caller's lastread record read from the base's .JLR.
void enter_linked_conference();

// The caller's last-read pointer as the list shows it: the pointer file's, or in a linked
// conference the higher of that and the caller's .JLR record (the JAM numbers are the
// conference's message numbers), so that what another JAM reader read is not new again.
std::int32_t shown_last_read(std::int32_t pointer_file_pointer);

// In a linked conference, the caller's .JLR record (the CRC of the lowercased user name, the
// pointer file's user number) set to `message_number` beside the pointer file's write, under
// JAM's lock (a pointer another JAM reader raised meanwhile stays when it is higher); a .JLR
// that cannot be written (damaged, locked by a tosser for longer than a pointer write waits,
// no write permission) stays as it is and the diagnostics say why once. Nothing for a host conference or a caller without pointer records.
void write_linked_last_read(std::int32_t message_number);

}  // namespace varnelle
