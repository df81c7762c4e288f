// System errors become the error codes that ERRORREPORT shows.
#include "platform/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/door_error.h"

namespace varnelle {
namespace {

// The flag matters for ENOENT: a missing file gives 53, a missing directory 76. EBUSY and EINVAL
// share 75.
TEST(SysError, ErrnoMapsToErrorCodes) {
    struct {
        int err;
        bool is_directory;
        int code;
    } const kCases[] = {
        {ENOENT, false, 53}, {ENOENT, true, 76}, {EACCES, false, 70}, {EPERM, false, 70},
        {ENOSPC, false, 61}, {EIO, false, 57},   {EBUSY, false, 75},  {EINVAL, true, 75},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(error_code_for_errno(c.err, c.is_directory), c.code) << "errno " << c.err;
}

TEST(SysError, ThrowCarriesCodeAndPlace) {
    try {
        throw_sys_error(ENOSPC, kPlaceRecordWrite);
        // Without this a call that returned normally would pass unnoticed, as the checks sit in
        // the handler. There `line` holds the place constant passed in.
        FAIL() << "no throw";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.code, 61);
        EXPECT_EQ(e.line, kPlaceRecordWrite);
    }
}

}  // namespace
}  // namespace varnelle
