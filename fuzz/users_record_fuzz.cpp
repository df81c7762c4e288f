// Fuzz target: the caller's 400-byte record of the PCBoard users file into the caller record
// and back, for kinds 1 and 2.
#include "dropfiles/drop_formats.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    const std::span<const std::byte> bytes = fuzz::as_bytes(data, size);
    for (int kind : {1, 2}) {
        CallerRecord first;
        users_record_from_bytes(first, bytes, kind);
        const std::vector<std::byte> written = users_record_to_bytes(first);
        fuzz::check(written.size() == kUsersFileRecordSize, "users-file record not 400 bytes");
        CallerRecord second;
        users_record_from_bytes(second, written, kind);
        fuzz::check(users_record_to_bytes(second) == written, "writing back is not stable");
    }
    return 0;
}
