// The host's settings, door, conference, pointer and network files: each opened for the one
// read or write of a step and closed again, shared with the other nodes.
#include "browser/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "browser/browser_state.h"
#include "browser/message_base.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/drop_formats.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/fd_io.h"
#include "platform/dos_path.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {


// Byte k (from 0) of record n of a file with records of `length` bytes, as a record of the
// 1-byte opening.
std::int64_t byte_record(std::int64_t n, std::size_t length, std::size_t k) {
    // Both n and the result count from 1, k from 0. Byte 53 of record 2 with length 1024 is 1024 +
    // 53 + 1 = 1078. The casts come before the product so that it is formed in 64 bits.
    return (n - 1) * static_cast<std::int64_t>(length) + static_cast<std::int64_t>(k) + 1;
}

std::uint8_t read_byte(std::string_view path, std::int64_t record) {
    RecordFile file(path, 1);
    std::byte b{};
    file.read(record, std::span<std::byte>(&b, 1));
    return static_cast<std::uint8_t>(b);
}

std::uint8_t conference_byte(int n, std::size_t offset) {
    return read_byte(browser.conference_file_path, byte_record(n, kConferenceRecordLength, offset));
}

std::vector<std::byte> conference_record(int n) {
    RecordFile file(browser.conference_file_path, kConferenceRecordLength);
    return file.read(n);
}

}  // namespace

std::string get_text_strict(std::span<const std::byte> rec, std::size_t offset, std::size_t width,
                            std::string_view where) {
    // offset + width must not exceed the size of rec, as subspan requires.
    const auto field = rec.subspan(offset, width);
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The first NUL ends the text and what follows it in the field is ignored. Since the NUL
        // must lie inside the field, a width of 41 holds at most 40 characters.
        if (field[i] == std::byte{0})
            return std::string(reinterpret_cast<const char*>(field.data()), i);
    }
    throw DoorError{kIllegalFunctionCall, kPlaceHostTextField,
                    (where.empty() ? std::string("a record") : std::string(where)) + ": the text field of " +
                        std::to_string(width) + " bytes at offset " + std::to_string(offset) + " has no NUL"};
}

std::string read_system_directory(std::string_view node_directory) {
    RecordFile file(dos_join(node_directory, "SYSDAT2.DAT"), kSysdat2RecordLength);
    const auto rec = file.read(1);
    return get_text_strict(rec, kSysdat2SystemDir, 81,
                           dos_file_label(dos_join(node_directory, "SYSDAT2.DAT")) + " record 1");
}

std::int16_t read_sysop_security_level(std::string_view system_directory) {
    RecordFile file(dos_join(system_directory, "SYSDAT1.DAT"), kSysdat1RecordLength);
    const auto rec = file.read(1);
    return get_i16(rec, kSysdat1SysopLevel);
}

int pointer_user() {
    // A positive record number wins in local mode too; record 1 is only the fallback for a local
    // visit without one.
    if (caller.user_record_number > 0) return caller.user_record_number;
    // a local visit is the sysop's, whose record on the host is the first
    return caller.local_mode == 1 ? 1 : 0;
}

std::string conference_code(int n) {
    std::string digits = std::to_string(n);
    // The test also guards the subtraction: with five digits 4 - size() would wrap to a huge
    // unsigned count. 7 becomes "0007", and 12345 stays as it is.
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return digits;
}

std::int16_t required_level(int n) { return get_i16(conference_record(n), kConfRequiredLevel); }

// These three return exactly 1 or 0, not the masked bits, because callers compare with == 1; the
// private flag itself is 0x02 and would fail that test.
int is_networked(int n) { return (conference_byte(n, kConfFlags) & kConfNetworked) ? 1 : 0; }
int is_private(int n) { return (conference_byte(n, kConfFlags) & kConfPrivate) ? 1 : 0; }
int allows_aliases(int n) { return (conference_byte(n, kConfFlags) & kConfAliases) ? 1 : 0; }

std::string conference_name_of(int n) {
    return get_text_strict(
        conference_record(n), kConfName, 41,
        dos_file_label(browser.conference_file_path) + " record " + std::to_string(n));
}

std::int64_t pointer_record_number(int u, int n) {
    // Each user has one block of conference_count records, in conference order. With 10
    // conferences, user 3 and conference 4 give 2 * 10 + 4 = 24. browser.conference_count must be
    // set beforehand, as enter_conference does.
    return static_cast<std::int64_t>(u - 1) * browser.conference_count + n;
}

// A caller the host has not yet given pointer records (a new user): theirs lie wholly past the
// end of USERS.SPM and read as pointer 0, not a member.
bool no_pointer_record_yet(int u, int n) {
    const RecordFile file(browser.pointer_file_path, kPointerRecordLength);
    return file.past_end(pointer_record_number(u, n));
}

int is_member(int u, int n) {
    // u is tested first because user 0 would give a record number of 0 or less.
    if (u <= 0 || no_pointer_record_yet(u, n)) return 0;
    // Just the flag byte is read: for pointer record 24 it is byte record 23 * 13 + 12 + 1 = 312.
    const std::uint8_t flags =
        read_byte(browser.pointer_file_path,
                  byte_record(pointer_record_number(u, n), kPointerRecordLength, kPointerFlags));
    return (flags & kMemberFlag) ? 1 : 0;
}

std::int32_t last_read_pointer(int u, int n) {
    if (u <= 0) return 0;
    RecordFile file(browser.pointer_file_path, kPointerRecordLength);
    const std::int64_t r = pointer_record_number(u, n);
    // Here 0 stands for no record as well as for a stored 0; draw_page shows both as "NONE".
    if (file.past_end(r)) return 0;
    return get_i32(file.read(r), kPointerLastRead);
}

int host_user_count() {
    if (caller.users_file_path.empty()) return 0;
    struct stat st{};
    try {
        if (::stat(dos_resolve(caller.users_file_path).c_str(), &st) != 0) return 0;
    } catch (const DoorError&) {
        return 0;
    }
    const std::int64_t count = (st.st_size + kUsersFileRecordSize - 1) / kUsersFileRecordSize;
    return static_cast<int>(std::min<std::int64_t>(count, std::numeric_limits<int>::max()));
}

namespace {

// Why user `u`'s first write may not extend the pointer file that holds `file_users` users'
// records, or "" when it may.
std::string pointer_growth_refusal(int u, std::int64_t file_users) {
    if (u <= file_users + kMostNewPointerUsers || u <= host_user_count()) return "";
    return "the pointer is not written: user record " + std::to_string(u) + " lies " +
           std::to_string(u - file_users) + " users past the end of the file, which holds " +
           std::to_string(file_users) + (file_users == 1 ? " user" : " users") +
           " (a new user's write adds at most " + std::to_string(kMostNewPointerUsers) +
           "); the drop file's user record number looks wrong";
}

}  // namespace

namespace {

// A write lock on the bytes [start, start + length) of `fd`, waited for (another node holds
// it only for one read and one write); false when the file system takes no locks, with the
// reason in `error`. Any other failure (a volume gone) throws.
bool lock_bytes(int fd, off_t start, off_t length, const std::string& label, int& error) {
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    int rc;
    do rc = ::fcntl(fd, F_SETLKW, &lock);
    while (rc == -1 && errno == EINTR);
    if (rc == 0) return true;
    error = errno;
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return false;
    throw_file_error(error, label, kPlaceRecordRead);
}

// The pointer of the record at byte `start` as the file system's server holds it: read
// through a second descriptor opened with O_DIRECT, past the pages and the small-file caches
// of a network file system's client (which a plain read, with or without the record's lock,
// may answer from: a pointer another machine wrote a moment ago then reads as the old one).
// O_DIRECT reads whole aligned blocks into an aligned buffer. Where the file system takes no
// O_DIRECT, nullopt: the caller reads the usual way.
std::optional<std::int32_t> pointer_past_the_cache(const std::string& linux_path, off_t start) {
    constexpr off_t kBlock = 4096;
    UniqueFd fd(open_retrying(linux_path, O_RDONLY | O_DIRECT | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    const off_t from = start / kBlock * kBlock;
    const off_t to = (start + static_cast<off_t>(kPointerRecordLength) + kBlock - 1) / kBlock * kBlock;
    void* buffer = nullptr;
    if (::posix_memalign(&buffer, static_cast<std::size_t>(kBlock), static_cast<std::size_t>(to - from)) != 0)
        return std::nullopt;
    const ssize_t n = pread_full(fd.get(), buffer, static_cast<std::size_t>(to - from), from);
    std::optional<std::int32_t> pointer;
    if (n >= start - from + 4) {
        const auto* bytes = static_cast<const std::byte*>(buffer) + (start - from);
        pointer = get_i32(std::span<const std::byte>(bytes, 4), 0);
    }
    std::free(buffer);
    return pointer;
}

bool g_no_pointer_lock_told = false;  // once a visit

void tell_no_pointer_lock(const std::string& label, int error) {
    if (g_no_pointer_lock_told) return;
    g_no_pointer_lock_told = true;
    diagnose(label + ": the file system takes no locks (" + std::strerror(error) +
             "): a pointer that a node on another machine raises at the same moment may be "
             "lowered; pointers are written without the lock");
}

}  // namespace

void check_pointer_locking() {
    std::string linux_path;
    try {
        linux_path = dos_resolve(browser.pointer_file_path);
    } catch (const DoorError&) {
        return;
    }
    UniqueFd fd(open_retrying(linux_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return;
    struct flock probe{};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_GETLK, &probe) == 0) return;
    const int error = errno;
    if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL)
        tell_no_pointer_lock(dos_path_label(browser.pointer_file_path, linux_path), error);
}

void write_last_read_pointer(int u, int n, std::int32_t message_number) {
    if (u <= 0) return;
    RecordFile file(browser.pointer_file_path, kPointerRecordLength, Links::kRefuse);
    const std::int64_t r = pointer_record_number(u, n);
    const std::string label =
        dos_path_label(browser.pointer_file_path, dos_resolve(browser.pointer_file_path));
    // The record's 13 bytes locked, so that another node's read and write of the same record
    // cannot fall between this read and write; the lock ends when the file closes.
    const off_t start = static_cast<off_t>(r - 1) * static_cast<off_t>(kPointerRecordLength);
    int lock_error = 0;
    if (!lock_bytes(file.fd(), start, static_cast<off_t>(kPointerRecordLength), label, lock_error))
        tell_no_pointer_lock(label, lock_error);
    if (file.past_end(r)) {
        const std::int64_t user_bytes =
            static_cast<std::int64_t>(kPointerRecordLength) * std::max(browser.conference_count, 1);
        const std::int64_t file_users = (file.size_bytes() + user_bytes - 1) / user_bytes;
        if (const std::string refusal = pointer_growth_refusal(u, file_users); !refusal.empty()) {
            static bool told = false;  // once a visit: the caller reads on without pointers
            if (!told) diagnose(label + ": " + refusal);
            told = true;
            return;
        }
        file.extend_to(r);  // zero records up to and including the new user's
    } else {
        // a record cut short is "Input Past End", as reading it is
        std::int32_t stored = get_i32(file.read(r), kPointerLastRead);
        // read again past the client's caches, now that the lock is held
        if (const auto fresh = pointer_past_the_cache(dos_resolve(browser.pointer_file_path), start))
            stored = *fresh;
        // A higher pointer than this one that this visit did not write was raised by another
        // node (perhaps on another machine) since the list was drawn: it stays. One this visit
        // wrote gives way, so that reading 10 and then 9 leaves 9.
        const auto own = browser.pointers_written.find({u, n});
        if (stored > message_number &&
            (own == browser.pointers_written.end() || own->second != stored))
            return;
    }
    std::array<std::byte, 4> pointer{};
    put_u32(pointer, 0, static_cast<std::uint32_t>(message_number));
    file.write_field(r, kPointerLastRead, pointer);
    browser.pointers_written[{u, n}] = message_number;
}

std::int64_t network_count() {
    RecordFile file(dos_join(browser.message_work_directory, "NETWORK.DAT"), kNetworkRecordLength);
    return file.record_count();
}

std::string network_name(int m) {
    RecordFile file(dos_join(browser.message_work_directory, "NETWORK.DAT"), kNetworkRecordLength);
    return get_text_strict(file.read(m), kNetworkName, 41,
                           dos_file_label(dos_join(browser.message_work_directory, "NETWORK.DAT")) +
                               " record " + std::to_string(m));
}

std::string network_tag(int n) {
    std::string tag;
    int count = 0;
    const std::uint8_t bits[2] = {conference_byte(n, kConfNetworkBits1),
                                  conference_byte(n, kConfNetworkBits2)};
    for (int m = 1; m <= 16; ++m) {
        // Network 12 is bit 3 of bits[1], as 11 / 8 = 1 and 11 % 8 = 3. Unlike listing_entry, this
        // goes by the bits alone and does not ask for the networked flag.
        if (!(bits[(m - 1) / 8] & (1u << ((m - 1) % 8)))) continue;
        ++count;
        tag += count == 1 ? " <" : ", ";
        tag += network_name(m);
    }
    // With no bit set there are no brackets at all, so the tag can be empty; draw_page then prints
    // just the line end.
    if (count > 0) tag += '>';
    if (allows_aliases(n)) tag += " <Alias>";
    return tag;
}

bool may_enter(int n) {
    if (caller.security_level < required_level(n)) return false;
    if (!has_messages(conference_code(n))) return false;
    return is_private(n) == 0 || is_member(pointer_user(), n) == 1;
}

std::int16_t read_door_conference() {
    RecordFile file(browser.door_record_path, kDoorRecordLength);
    // The whole record is kept because write_door_conference later writes it back with one field
    // changed.
    browser.door_record = file.read(1);
    return get_i16(browser.door_record, kDoorConference);
}

void write_door_conference(int n) {
    RecordFile file(browser.door_record_path, kDoorRecordLength, Links::kRefuse);
    if (browser.door_record.size() != kDoorRecordLength) browser.door_record = file.read(1);
    put_u16(browser.door_record, kDoorConference, static_cast<std::uint16_t>(n));
    file.write(1, browser.door_record);
}

void set_hangup_flag() {
    RecordFile file(browser.door_record_path, 1, Links::kRefuse);
    const std::int64_t r = byte_record(1, kDoorRecordLength, kDoorNodeFlags);
    std::byte b{};
    file.read(r, std::span<std::byte>(&b, 1));
    b |= std::byte{kHangUpFlag};
    file.write(r, std::span<const std::byte>(&b, 1));
}

}  // namespace varnelle
