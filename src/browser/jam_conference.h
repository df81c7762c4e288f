// A linked JAM conference: the link file M<cccc>.JAM beside the conference's header file; the
// base scanned in place at entry, each message mapped onto a host header as halvic-import maps
// it; a message read from the base when the reader opens it; the caller's pointer in the .JLR.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "browser/message_base.h"
#include "browser/scan.h"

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

// The messages a linked base holds by its index (records that name a header), counted up to
// `at_most`. A base that cannot be read throws DoorError 53 or 62 naming the JAM file.
std::int64_t linked_message_count(const JamLink& link,
                                  std::int64_t at_most = std::numeric_limits<std::int64_t>::max());

// The per-node work files of a linked conference while it is entered.
std::string linked_header_work_file_name();  // "JAMHDR.MB" + node: host headers, for a search
std::string linked_text_work_file_name();    // "JAMTXT.MB" + node: their texts

// The base changed since the conference was entered other than by messages added at its end
// (a pack, a message removed from the index): what the list shows is no longer what the base
// holds there. The list loop enters the conference again.
struct LinkedBaseChanged : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where the message of a header record of a linked conference lies in its base.
struct LinkedRecord {
    std::uint32_t position = 0;    // in the index, from 0
    std::uint32_t hdr_offset = 0;  // of its header in the .JHR
};

// What the scan of a linked base found: the scan's figures (its headers: the messages
// listed), where each record's message lies (record r at r - 1), the index positions the
// messages cover (from 0), the messages left out because their header could not be read,
// with the first one named, and the base's first number.
struct LinkedScan {
    ScanResult scan;
    std::vector<LinkedRecord> records;
    std::size_t positions = 0;
    std::int64_t damaged = 0;
    std::string first_damage;
    std::uint32_t base_number = 0;
};

// The scan of a linked base into the list and thread work files at the paths given: the base
// read under JAM's lock (waiting at most `lock_wait_s` for a writer) from the opening to the
// end of the scan, and every message it holds whole (header, index and text) scanned in index
// order, numbered as build_linked_files numbers its records (1, 2, ...), with the fields the
// list takes (names, subject, date, number and flags) mapped as the importer maps them. The
// list ends before the first message whose text lies past the end of the .JDT (a tosser still
// writing). A base that cannot be read throws DoorError 53 or 62 naming the JAM file.
LinkedScan scan_linked_base(const JamLink& link, std::string_view list_path, std::string_view thread_path,
                            const Viewer& viewer, double lock_wait_s = 10);

// What the build of the work files found: the headers written, and the messages of the base
// left out because their header could not be read.
struct LinkedBuild {
    std::int64_t messages = 0;
    std::int64_t damaged = 0;
};

// Reads the base under JAM's lock (waiting at most `lock_wait_s` for a writer) and writes the
// messages of its first `positions` index records that scan_linked_base lists into the two
// work files as whole host headers and texts, in the same order: replies linked to an earlier
// message by ReplyTo or by the MSGID the REPLY kludge names, flags and text as the importer
// maps them; damaged messages counted (the scan names them in the diagnostics). A base that
// cannot be read throws DoorError 53 or 62 naming the JAM file; nothing of the base is written.
LinkedBuild build_linked_files(const JamLink& link, const std::string& header_path,
                               const std::string& text_path, double lock_wait_s = 10,
                               std::size_t positions = std::numeric_limits<std::size_t>::max());

// At conference entry (browser state): when the current conference is linked, the link read
// and the caller's lastread record taken from the base's .JLR.
void enter_linked_conference();

// The scan of the current linked conference (its base read by scan_linked_base into the list
// and thread work files, damaged messages named once in the diagnostics); what it found kept
// for the reads that follow.
ScanResult scan_linked_conference(const Viewer& viewer);

// Header record `record` of the current linked conference, read from the base as the reader
// opens it: the host header as build_linked_files writes it, its text at offset 0 of
// linked_message_text. Throws LinkedBaseChanged when the message is no longer where the scan
// found it.
MessageHeader linked_header(std::int64_t record);
// The host text of the message linked_header read last.
const std::string& linked_message_text();

// The work files of linked_header_work_file_name and linked_text_work_file_name written for
// the messages the list shows (once an entry), for a search over whole headers and texts.
// Throws LinkedBaseChanged as linked_header does.
void build_linked_search_files();

// The caller's last-read pointer as the list shows it: the pointer file's, or in a linked
// conference the higher of that and the caller's .JLR record (the JAM numbers are the
// conference's message numbers), so that what another JAM reader read is not new again.
std::int32_t shown_last_read(std::int32_t pointer_file_pointer);

// In a linked conference, the caller's .JLR record (the CRC of the lowercased user name, the
// pointer file's user number) set to `message_number` beside the pointer file's write, under
// JAM's lock (a pointer another JAM reader raised meanwhile stays when it is higher); a .JLR
// that cannot be written (damaged, locked by a tosser for longer than a pointer write waits,
// no write permission) stays as it is and the diagnostics say why once. Nothing for a host
// conference or a caller without pointer records.
void write_linked_last_read(std::int32_t message_number);

}  // namespace varnelle
