// The new-message scan of the list prompt's "N": from the current conference on, the first
// conference the caller may enter that lists a message above the caller's last-read pointer,
// entered and read from that message. Its per-conference lookups are small functions of their
// own, so that a conference kept elsewhere than in the host's files can answer them too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/scan.h"
#include "browser/screens.h"

namespace varnelle {

// What the walk needs of every conference at once: the conference records and the caller's
// pointer records, each file read in one piece (a pointer record past the end of USERS.SPM
// reads as pointer 0, not a member).
class ConferenceTable {
  public:
    // Reads MCONF.DAT and the caller's pointer records for browser.conference_count
    // conferences.
    ConferenceTable();
    std::int32_t count() const { return count_; }
    // Level, not private or a member (the message count is the header file's, see
    // conference_ends).
    bool may_enter_by_record(int c) const;
    // The caller's last-read pointer of conference c.
    std::int32_t pointer(int c) const;

  private:
    std::int32_t count_ = 0;
    std::vector<std::byte> conferences_;  // whole records of MCONF.DAT
    std::vector<std::byte> pointers_;     // the caller's records, conference 1 first
};

// The message numbers at both ends of conference c's header file, with its count. Nullopt
// when the header file cannot be read: the diagnostics name the file. A missing header file
// is an empty conference (count 0), and is not made.
struct ConferenceEnds {
    std::int64_t count = 0;
    std::int32_t first = 0;
    std::int32_t last = 0;
};

// Whether conference c lists a message numbered above `pointer` to `viewer`. The host numbers
// a conference's messages upwards in header order: when the last header's number is at or
// below the pointer and the first header's is below the last (or there is one header), no
// other header is read. Otherwise the headers are read from the end backwards until a
// visible one above the pointer is found. Nullopt when the header file cannot be read (told
// to the diagnostics).
std::optional<bool> conference_has_new(int c, std::int32_t pointer, const Viewer& viewer,
                                       ConferenceEnds* ends = nullptr);

// From conference `start` on, in conference order and around once, the first conference the
// caller may enter with a message above their pointer; nullopt when there is none. Conferences
// whose header file cannot be read are passed over, each told to the diagnostics.
std::optional<int> next_new_conference(int start, const Viewer& viewer);

// The viewer of the visit (the caller record and the sysop level).
Viewer visit_viewer();

// "N" at the list prompt: the next conference with new messages entered and its first new
// message read; without one, "No new messages" on row 23 and a key. Moves no pointer itself.
ListNext new_messages();

// Whether the caller may write messages in the current conference: host conferences are read
// only; a linked JAM conference with an FTN address takes messages from a caller at or above
// its level (browser/reply.cpp, writable_link).
bool caller_may_write();

}  // namespace varnelle
