// Fuzz target: USERS.SYS bytes (short and long form) into the caller record and back.
#include "dropfiles/drop_formats.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    const std::span<const std::byte> bytes = fuzz::as_bytes(data, size);
    CallerRecord first;
    users_sys_from_bytes(first, bytes);
    const std::vector<std::byte> written = users_sys_to_bytes(first, fuzz::kNow);
    const std::size_t form =
        first.users_sys_version >= kUsersSysLongVersion ? kUsersSysLongSize : kUsersSysShortSize;
    fuzz::check(written.size() == std::max(form, bytes.size()),
                "written USERS.SYS has a wrong length");

    CallerRecord second;
    users_sys_from_bytes(second, written);
    fuzz::check(second.users_sys_version == first.users_sys_version,
                "USERS.SYS version changed on writing");
    fuzz::check(users_sys_to_bytes(second, fuzz::kNow) == written, "writing back is not stable");
    return 0;
}
