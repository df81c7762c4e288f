// System errors (errno) mapped to the door's error codes.
#pragma once

#include <string_view>

#include "platform/door_error.h"

namespace varnelle {

// ENOENT 53 (or 76 when `is_directory`), EACCES/EPERM 70, ENOSPC 61, EIO 57, others 75.
int error_code_for_errno(int err, bool is_directory = false);

// Throws DoorError for `err` at the place numbered `place`.
[[noreturn]] void throw_sys_error(int err, bool is_directory, int place);
[[noreturn]] inline void throw_sys_error(int err, Place place) { throw_sys_error(err, false, place); }
// The same for a failure that concerns a file: its detail reads "WHAT: reason", `what` being
// the file as the sysop knows it (dos_path_label), e.g. "/srv/bbs/DOOR.SYS: No such file or
// directory".
[[noreturn]] void throw_file_error(int err, std::string_view what, bool is_directory, int place);
[[noreturn]] inline void throw_file_error(int err, std::string_view what, Place place) {
    throw_file_error(err, what, false, place);
}

}  // namespace varnelle
