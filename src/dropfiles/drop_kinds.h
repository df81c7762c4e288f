// The drop-file kinds: which reader and writer serve a drop-file path.
#pragma once

#include <string>
#include <string_view>

#include "dropfiles/caller_record.h"

namespace varnelle {

struct DropKind {
    int code;                  // drop_file_type
    std::string_view suffix;   // the end of the path that selects the kind (empty: never chosen by path)
    int location;              // place number for a missing file (CHECKDROPFILE); 0 for none
    void (*read)(CallerRecord& rec, std::string_view path);  // null: no reader
    void (*write)(const CallerRecord& rec, std::string_view path);  // null: nothing written
    bool suffix_anywhere = false;  // the suffix may stand anywhere in the last 12 characters
};

// The kind for an upper-case drop-file path, or null when no kind matches. Kind 8
// (USERINFO.DAT) reads only USERINFO.DAT: start-up runs the DOOR.SYS reader on
// userinfo_door_sys_path() first. Kind 9 (GTUSER.BBS) expects com_port and node set.
const DropKind* drop_kind_for_path(std::string_view upper_path);
// The kind with code `code`, or null. Code 5 has a row with neither reader nor writer: an
// exit with code 5 writes nothing; null (0 and other codes) is the exit's error case.
const DropKind* drop_kind_for_code(int code);

// Thrown by a reader that ends the program before anything else happens: a PCBOARD.SYS whose
// connect speed is empty (`message` empty: the program ends silently), or a PCBOARD.SYS beside
// USERS.SYS that is missing or shorter than its 128-byte record ("Error reading PCBOARD.SYS":
// bell, the message, a 4-second wait, then the end). Door start-up catches it and ends the
// program without ERRORREPORT or DOOREXIT; nothing is written. A damaged drop file (empty,
// control bytes, an over-long line, no caller name: dropfiles/drop_check.h) is refused too,
// with "Error reading System File!!" on the sysop's screen as for a missing one.
struct DropFileRefused {
    std::string message;     // for the sysop's screen; empty: the end is silent
    std::string reason = {};  // for the diagnostics: what is wrong with the file
    bool damaged = false;    // shown as "Error reading System File!!"
};

}  // namespace varnelle
