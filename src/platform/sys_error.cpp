// System errors (errno) turned into the door's error codes, so that every failure of a
// Linux call reaches ERRORREPORT with a code the error table knows.
#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/door_error.h"

namespace varnelle {

namespace {

struct ErrnoCode {
    int err;
    int code;
};

// ENOENT is handled apart: its code depends on whether a file or a directory is missing.
constexpr ErrnoCode kErrnoCodes[] = {
    {.err = EACCES, .code = kPermissionDenied}, {.err = EPERM, .code = kPermissionDenied},
    {.err = EROFS, .code = kPermissionDenied},  {.err = ENOSPC, .code = kDiskFull},
    {.err = EDQUOT, .code = kDiskFull},         {.err = EFBIG, .code = kDiskFull},
    {.err = EIO, .code = kDeviceIoError},       {.err = ENOTDIR, .code = kPathNotFound},
};


}  // namespace

int error_code_for_errno(int err, bool is_directory) {
    if (err == ENOENT) return is_directory ? kPathNotFound : kFileNotFound;
    for (const auto& e : kErrnoCodes)
        if (e.err == err) return e.code;
    return kPathFileAccessError;
}

void throw_sys_error(int err, bool is_directory, int place) {
    throw DoorError{error_code_for_errno(err, is_directory), place, std::strerror(err)};
}

void throw_file_error(int err, std::string_view what, bool is_directory, int place) {
    throw DoorError{error_code_for_errno(err, is_directory), place, std::string(what) + ": " + std::strerror(err)};
}

}  // namespace varnelle
