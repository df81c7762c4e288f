// The host-file lookups: conference codes, record numbering of the pointer file, the
// conference flags and network tag, entry rules, the door record writes, and the callers
// without a pointer record.
#include "browser/host_files.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <poll.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "browser_fixture.h"
#include "error_code_of.h"
#include "platform/door_error.h"

namespace varnelle {
namespace {

using testing::BoardFixture;
using testing::file_bytes;

using testing::error_code_of;

std::string file_text(const std::string& path) {
    const auto bytes = file_bytes(path);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The code is padded with zeros to four digits but never cut: 7 gives "0007", 1000 fills the width
// exactly, and 12345 keeps all five digits.
TEST(ConferenceCode, FourDigitsOrTheNumbersOwn) {
    const struct { int n; const char* code; } kCases[] = {
        {1, "0001"}, {7, "0007"}, {123, "0123"}, {999, "0999"}, {1000, "1000"}, {12345, "12345"},
    };
    for (const auto& c : kCases) EXPECT_EQ(conference_code(c.n), c.code) << c.n;
}

TEST(TextField, CutAtItsNulAndRefusedWithoutOne) {
    // Ten bytes of 'A' with one NUL at offset 3. A field starting at 0 stops there as "AAA", and
    // one starting on the NUL itself is empty. The six bytes from offset 4 hold no NUL, so they
    // raise error 5 instead of being returned at full width.
    std::vector<std::byte> rec(10, std::byte{'A'});
    rec[3] = std::byte{0};
    EXPECT_EQ(get_text_strict(rec, 0, 10), "AAA");
    EXPECT_EQ(get_text_strict(rec, 3, 7), "");
    EXPECT_EQ(error_code_of([&] { get_text_strict(rec, 4, 6); }), 5);
    try {
        // The optional last argument names the file and record. It is put in front of the detail
        // text, so the message tells which host record is damaged as well as the field's width and
        // offset.
        get_text_strict(rec, 4, 6, "H:\\HALVIC\\MWORK\\MCONF.DAT record 3");
        ADD_FAILURE() << "no throw";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.detail, "H:\\HALVIC\\MWORK\\MCONF.DAT record 3: the text field of 6 bytes at offset 4 has no NUL");
    }
}

class HostFiles : public BoardFixture {};

TEST_F(HostFiles, PointerRecordsAndTheirMembershipByte) {
    // The number of conferences sets the stride of the pointer file, since each user owns one
    // record per conference. With 20 of them, user 3 and conference 5 give (3 - 1) * 20 + 5 = 45,
    // and user 2's last record is 40.
    write_conferences(std::vector<Conf>(20, Conf{.name = "C"}));
    const struct { int u, n; std::int64_t record; } kCases[] = {{1, 1, 1}, {3, 5, 45}, {2, 20, 40}};
    for (const auto& c : kCases) EXPECT_EQ(pointer_record_number(c.u, c.n), c.record);

    write_pointer_pattern(3);
    {
        // member of conference 5 as user 3: byte 12 of record 45 is 1-byte record 585
        RecordFile bytes(browser.pointer_file_path, 1);
        const std::byte member{0x01};
        // The 44 records before it take 44 * 13 = 572 bytes. Offset 12 in the next record is then
        // byte 584 of the file, which is record 585 because records count from 1.
        bytes.write(585, std::span<const std::byte>(&member, 1));
    }
    EXPECT_EQ(is_member(3, 5), 1);
    // Neighbours on both axes must stay 0: the same user's conference 4 (record 44) and the same
    // conference for user 2 (record 25). A wrong stride or a swapped user and conference would
    // show here.
    EXPECT_EQ(is_member(3, 4), 0);
    EXPECT_EQ(is_member(2, 5), 0);
    EXPECT_EQ(last_read_pointer(3, 5), 450);
}

TEST_F(HostFiles, PointerWriteChangesOnlyTheNumberOfItsOwnRecord) {
    write_conferences(std::vector<Conf>(4, Conf{.name = "C"}));
    write_pointer_pattern(2);
    auto expected = file_bytes(browser.pointer_file_path);
    write_last_read_pointer(2, 3, 0x01020304);
    // With four conferences this is record (2 - 1) * 4 + 3 = 7, so the number starts at byte 6 *
    // 13 = 78. Only those four bytes are patched in the expected image, and comparing the whole
    // file then proves that the rest of the record and the other users' records were left alone.
    const std::size_t at = static_cast<std::size_t>(pointer_record_number(2, 3) - 1) * kPointerRecordLength;
    put_u32(expected, at, 0x01020304);
    EXPECT_EQ(file_bytes(browser.pointer_file_path), expected);
}

TEST_F(HostFiles, ConferenceFlagsAndNetworkTag) {
    // Nine names are needed because the network bits are split over two bytes: net1 covers
    // networks 1 to 8 and net2 goes on from 9.
    write_networks({"FidoNet", "RelayNet", "ILink", "N4", "N5", "N6", "N7", "N8", "Nine"});
    write_conferences({
        {.name = "Local"},
        {.name = "Aliases", .flags = kConfAliases},
        {.name = "Nets 1 and 3", .net1 = 0x05, .flags = kConfAliases},
        {.name = "Net 9, not flagged networked", .net2 = 0x01},
        {.name = "Private networked", .net1 = 0x02, .flags = kConfPrivate | kConfNetworked},
    });
    // The tag comes from the network bits, while is_networked follows only kConfNetworked.
    // Conference 4 therefore shows <Nine> and still counts as not networked. For conference 3,
    // net1 0x05 has bits 0 and 2 set, which select names 1 and 3; the alias mark follows the
    // networks.
    const struct { int n; const char* tag; int networked, priv, aliases; } kCases[] = {
        {1, "", 0, 0, 0},
        {2, " <Alias>", 0, 0, 1},
        {3, " <FidoNet, ILink> <Alias>", 0, 0, 1},
        {4, " <Nine>", 0, 0, 0},
        {5, " <RelayNet>", 1, 1, 0},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(network_tag(c.n), c.tag) << c.n;
        EXPECT_EQ(is_networked(c.n), c.networked) << c.n;
        EXPECT_EQ(is_private(c.n), c.priv) << c.n;
        EXPECT_EQ(allows_aliases(c.n), c.aliases) << c.n;
    }
    EXPECT_EQ(network_count(), 9);
    EXPECT_EQ(conference_name_of(3), "Nets 1 and 3");
}

TEST_F(HostFiles, ReadsPastTheEndOfAHostFileAreErrors) {
    write_conferences({{.name = "Only"}});
    write_networks({"FidoNet"});
    // Conference 2 is one past the only record and gives 62, input past end. Conference 0 is no
    // valid record number at all and gives 63, so the two mistakes stay distinguishable.
    EXPECT_EQ(error_code_of([] { required_level(2); }), 62);
    EXPECT_EQ(error_code_of([] { is_private(2); }), 62);
    EXPECT_EQ(error_code_of([] { network_name(2); }), 62);
    EXPECT_EQ(error_code_of([] { required_level(0); }), 63);
}

TEST_F(HostFiles, MayEnterNeedsLevelMessagesAndMembership) {
    write_conferences({
        {.name = "Open"},
        {.name = "High", .level = 50},
        {.name = "Empty"},
        {.name = "Private", .flags = kConfPrivate},
        {.name = "Private member", .flags = kConfPrivate},
    });
    // Conference 3 gets no headers, so it is refused for having no messages although its level and
    // flags would let the caller in.
    for (int n : {1, 2, 4, 5}) write_headers(conference_code(n), {{.from = "A", .number = 1}});
    write_pointer_pattern(1);
    {
        RecordFile bytes(browser.pointer_file_path, 1);
        const std::byte member{0x01};
        // User 1's record for conference 5 is record 5. Its membership byte is 4 * 13 + 12 + 1 =
        // 65, counted from 1, the same as 5 * 13.
        bytes.write(5 * 13, std::span<const std::byte>(&member, 1));
    }
    caller.user_record_number = 1;
    caller.security_level = 40;
    const bool kExpected[] = {true, false, false, false, true};
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(may_enter(n), kExpected[n - 1]) << n;
    // A level equal to the conference's is enough; only a lower one, such as the 40 above, is
    // refused.
    caller.security_level = 50;
    EXPECT_TRUE(may_enter(2));
}

TEST_F(HostFiles, WhichPointerRecordTheCallerHas) {
    // Record 1 is a fallback for local mode only and does not override a record number that is
    // given. For a remote caller, zero and negative numbers both become 0, the value the pointer
    // functions take as "no record".
    const struct { int local_mode; int record; int expected; } kCases[] = {
        {1, 0, 1},   // a LOCAL visit: the sysop's record
        {1, 7, 7},   // a local drop file that names its user
        {0, 5, 5},
        {0, 0, 0},   // DORINFOx.DEF, GTUSER.BBS: no pointer record
        {0, -3, 0},
    };
    for (const auto& c : kCases) {
        caller.local_mode = static_cast<std::int16_t>(c.local_mode);
        caller.user_record_number = static_cast<std::int16_t>(c.record);
        EXPECT_EQ(pointer_user(), c.expected) << c.local_mode << " " << c.record;
    }
}

TEST_F(HostFiles, ACallerWithoutPointerRecordReadsNoneAndWritesNothing) {
    write_conferences({{.name = "One"}, {.name = "Two"}});
    write_pointer_pattern(2);
    const auto before = file_bytes(browser.pointer_file_path);
    // The record formula would give (0 - 1) * 2 + 2 = 0 for user 0, which is no record, so the
    // functions must stop before they reach the file.
    EXPECT_EQ(last_read_pointer(0, 2), 0);
    EXPECT_EQ(is_member(0, 2), 0);
    write_last_read_pointer(0, 2, 99);
    EXPECT_EQ(file_bytes(browser.pointer_file_path), before);
}

// The pointer as another node leaves it between this visit's list and its reads: a higher
// pointer that this visit did not write stays; one it wrote gives way to a later, lower read
// above the list's pointer. Each step reads message m (written when above the pointer at
// list time, as the reader does) or, with a negative m, another node sets the pointer to -m.
TEST_F(HostFiles, APointerRaisedElsewhereNeverGoesBack) {
    write_conferences({{.name = "One"}, {.name = "Two"}});
    const struct {
        const char* what;
        std::int32_t list_time;
        std::vector<std::int32_t> steps;
        std::int32_t expected;
    } kCases[] = {
        {"10 then 9 above 5", 5, {10, 9}, 9},
        {"raised elsewhere before the read", 5, {-20, 10}, 20},
        {"another machine's cached list", 1596, {-1756, 1597}, 1756},
        {"raised elsewhere after this visit's read", 5, {10, -20, 12}, 20},
        {"read past the raised one", 5, {10, -20, 25}, 25},
        {"raised elsewhere, but not as high", 5, {-8, 10}, 10},
        {"the same message read elsewhere", 5, {10, -10, 9}, 9},
        {"raised between two lower reads of this visit", 5, {12, 10, -11, 9}, 11},
        {"below the list's pointer nothing is written", 5, {3}, 5},
    };
    for (const auto& c : kCases) {
        browser.pointers_written.clear();
        std::filesystem::remove(browser.pointer_file_path);
        write_pointer_pattern(2);
        const auto before = file_bytes(browser.pointer_file_path);
        const std::int64_t r = pointer_record_number(2, 2);
        {
            RecordFile f(browser.pointer_file_path, kPointerRecordLength);
            std::array<std::byte, 4> p{};
            put_u32(p, 0, static_cast<std::uint32_t>(c.list_time));
            f.write_field(r, kPointerLastRead, p);
        }
        for (const std::int32_t m : c.steps) {
            if (m < 0) {
                RecordFile elsewhere(browser.pointer_file_path, kPointerRecordLength);
                std::array<std::byte, 4> p{};
                put_u32(p, 0, static_cast<std::uint32_t>(-m));
                elsewhere.write_field(r, kPointerLastRead, p);
            } else if (m > c.list_time) {
                write_last_read_pointer(2, 2, m);
            }
        }
        EXPECT_EQ(last_read_pointer(2, 2), c.expected) << c.what;
        // nothing but the record's pointer changed
        auto after = file_bytes(browser.pointer_file_path);
        const std::size_t at = static_cast<std::size_t>(r - 1) * kPointerRecordLength;
        ASSERT_EQ(after.size(), before.size()) << c.what;
        for (std::size_t k = 0; k < 4; ++k) after[at + k] = before[at + k];
        EXPECT_EQ(after, before) << c.what;
    }
}

// Whether a process waits for a lock on the file `inode` (/proc/locks lists waiters after
// "->").
bool lock_waited_for(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string tail = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos) return true;
    return false;
}

// Another node holds the lock of the caller's record while it reads and raises the pointer:
// this node's write waits for it, then finds the raised pointer and keeps it.
TEST_F(HostFiles, APointerWriteWaitsForTheRecordsLock) {
    write_conferences({{.name = "One"}, {.name = "Two"}});
    write_pointer_pattern(2);
    const std::int64_t r = pointer_record_number(2, 2);
    const off_t start = static_cast<off_t>(r - 1) * 13;
    const int fd = ::open(browser.pointer_file_path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = 13;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        write_last_read_pointer(2, 2, 50);  // above the 40 the record holds
        ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 2000 && !lock_waited_for(st.st_ino); ++waited) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        ::poll(nullptr, 0, 5);
    }
    EXPECT_FALSE(ended) << "the write went on while another node held the record";
    const unsigned char raised[4] = {100, 0, 0, 0};
    ASSERT_EQ(::pwrite(fd, raised, 4, start), 4);
    ::close(fd);  // lets the lock go
    if (!ended) ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(last_read_pointer(2, 2), 100);
}

// A new user, whose records the host has not written yet, reads as pointer 0 and not a
// member; their first pointer write adds zero records up to and including theirs.
TEST_F(HostFiles, ANewUserReadsPointerZeroAndTheirWriteExtendsTheFile) {
    write_conferences({{.name = "One"}, {.name = "Two"}, {.name = "Three"}});
    write_pointer_pattern(1);  // user 1 only: records 1 to 3
    const auto before = file_bytes(browser.pointer_file_path);
    EXPECT_EQ(last_read_pointer(3, 2), 0);
    EXPECT_EQ(is_member(3, 2), 0);
    write_last_read_pointer(3, 2, 0x01020304);
    const auto after = file_bytes(browser.pointer_file_path);
    // With three conferences, (3 - 1) * 3 + 2 = 8. The file grows from 39 to 104 bytes: records 4
    // to 7 are filler, and record 8 holds the pointer in bytes 91 to 94.
    ASSERT_EQ(after.size(), 8u * kPointerRecordLength);  // user 3, conference 2 is record 8
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "the host's records stay";
    for (std::size_t i = before.size(); i < after.size(); ++i) {
        const std::size_t own = 7 * kPointerRecordLength;
        const bool pointer_byte = i >= own && i < own + 4;
        if (!pointer_byte) {
            EXPECT_EQ(after[i], std::byte{0}) << "byte " << i;
        }
    }
    EXPECT_EQ(last_read_pointer(3, 2), 0x01020304);
    EXPECT_EQ(last_read_pointer(3, 1), 0);
    // The write sets the pointer but grants no membership: byte 12 of the new record stays zero.
    EXPECT_EQ(is_member(3, 2), 0);
}

// A user far past the pointer file's end (a drop file's 2,147,483,647 cut to 32,767) grows it
// by no megabytes of zeros: a write more than kMostNewPointerUsers users past the end is not
// made, unless the host's users file counts that user; the sysop's log says why.
TEST_F(HostFiles, APointerWriteFarPastTheEndIsNotMade) {
    write_conferences({{.name = "One"}, {.name = "Two"}, {.name = "Three"}});
    const struct {
        int user;
        std::int64_t host_users;  // records in the host's users file (0: no users file)
        bool written;
    } kCases[] = {
        {2 + kMostNewPointerUsers, 0, true},
        {3 + kMostNewPointerUsers, 0, false},
        {32767, 0, false},
        {32767, 32767, true},  // the host has that many users
        {5000, 4000, false},
    };
    const std::string users_file = root_ + "/USERS";
    for (const auto& c : kCases) {
        std::filesystem::remove(browser.pointer_file_path);
        write_pointer_pattern(2);
        const auto before = file_bytes(browser.pointer_file_path);
        caller.users_file_path.clear();
        if (c.host_users > 0) {
            caller.users_file_path = users_file;
            std::filesystem::remove(users_file);
            RecordFile users(users_file, 1);
            users.extend_to(c.host_users * 400);
        }
        write_last_read_pointer(c.user, 2, 77);
        const auto after = file_bytes(browser.pointer_file_path);
        if (c.written) {
            // up to and including record (u - 1) x 3 + 2
            EXPECT_EQ(after.size(),
                      static_cast<std::size_t>((c.user - 1) * 3 + 2) * kPointerRecordLength)
                << c.user;
            EXPECT_EQ(last_read_pointer(c.user, 2), 77) << c.user;
        } else {
            EXPECT_EQ(after, before) << c.user;
            EXPECT_EQ(last_read_pointer(c.user, 2), 0) << c.user;
        }
    }
    const std::string log = file_text(root_ + "/NODE1/VARNELLE.LOG");
    EXPECT_NE(log.find("USERS.SPM: the pointer is not written: user record 1003 lies 1001 users "
                       "past the end of "
                       "the file, which holds 2 users (a new user's write adds at most 1000)"),
              std::string::npos)
        << log;
}

// The pointer file and the door record are never written through a symbolic link: the write
// is refused (error 75) and the file the link names stays as it was.
TEST_F(HostFiles, HostFileWritesNeverGoThroughALink) {
    write_conferences({{.name = "One"}});
    const std::string elsewhere = root_ + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::string target(100, 'T');
    const struct {
        const char* what;
        std::string path;
        std::function<void()> write;
    } kCases[] = {
        {"pointer", root_ + "/MWORK/USERS.SPM", [] { write_last_read_pointer(1, 1, 9); }},
        {"conference", root_ + "/NODE1/NWORK/DOORS.TMP", [] { write_door_conference(1); }},
        {"hang-up flag", root_ + "/NODE1/NWORK/DOORS.TMP", [] { set_hangup_flag(); }},
    };
    for (const auto& c : kCases) {
        std::filesystem::remove(c.path);
        { std::ofstream(elsewhere + "/TARGET", std::ios::binary) << target; }
        std::filesystem::create_symlink(elsewhere + "/TARGET", c.path);
        EXPECT_EQ(error_code_of(c.write), 75) << c.what;
        EXPECT_EQ(file_text(elsewhere + "/TARGET"), target) << c.what;
    }
}

// A record the end of the file cuts short is no new user's: it stays an error.
TEST_F(HostFiles, APointerRecordCutShortIsInputPastEnd) {
    write_conferences({{.name = "One"}, {.name = "Two"}});
    write_pointer_pattern(1);
    {
        RecordFile f(browser.pointer_file_path, 1);
        const std::byte half[5]{};
        // Records 1 and 2 fill 26 bytes, so this starts at byte 27. The five bytes would cover the
        // four of the pointer, yet the read must still fail, because a partial record counts as
        // damage and not as a missing one.
        f.write(2 * 13 + 1, std::span<const std::byte>(half, 5));  // record 3: 5 bytes of 13
    }
    const auto before = file_bytes(browser.pointer_file_path);
    EXPECT_EQ(error_code_of([] { last_read_pointer(2, 1); }), 62);
    EXPECT_EQ(error_code_of([] { is_member(2, 1); }), 62);
    EXPECT_EQ(error_code_of([] { write_last_read_pointer(2, 1, 5); }), 62);
    // The refused write must neither complete the partial record nor change anything before it.
    EXPECT_EQ(file_bytes(browser.pointer_file_path), before);
}

TEST_F(HostFiles, DoorRecordWritesKeepTheHostsBytes) {
    std::vector<std::byte> rec(kDoorRecordLength);
    for (std::size_t k = 0; k < rec.size(); ++k) rec[k] = static_cast<std::byte>(0x30 + k);
    put_u16(rec, kDoorConference, 2);
    rec[kDoorNodeFlags] = std::byte{0x05};
    {
        RecordFile f(browser.door_record_path, kDoorRecordLength);
        f.write(1, rec);
        // A second record with other contents shows that the writes below touch record 1 only and
        // do not shorten the file.
        std::vector<std::byte> second(kDoorRecordLength, std::byte{0x77});
        f.write(2, second);
    }
    const auto original = file_bytes(std::string(browser.node_directory) + "NWORK/DOORS.TMP");
    EXPECT_EQ(read_door_conference(), 2);

    write_door_conference(4);
    auto expected = original;
    put_u16(expected, kDoorConference, 4);
    EXPECT_EQ(file_bytes(browser.node_directory + "NWORK/DOORS.TMP"), expected);

    set_hangup_flag();
    // The hangup flag is bit 0x40, added to the 0x05 already there. Storing 0x40 alone would lose
    // the host's other node flags.
    expected[kDoorNodeFlags] = std::byte{0x45};
    EXPECT_EQ(file_bytes(browser.node_directory + "NWORK/DOORS.TMP"), expected);
}

TEST_F(HostFiles, SystemFilesThroughAMappedDrive) {
    ::setenv("PORTICO_DRIVE_D", root_.c_str(), 1);
    {
        RecordFile sysdat2(browser.node_directory + "SYSDAT2.DAT", kSysdat2RecordLength);
        std::vector<std::byte> rec(kSysdat2RecordLength);
        put_text(rec, kSysdat2SystemDir, 81, "D:\\");
        sysdat2.write(1, rec);
        // This file is written through the real path, while the lookup below reaches it through
        // D:\, so the test passes only if the drive mapping is applied.
        RecordFile sysdat1(root_ + "/SYSDAT1.DAT", kSysdat1RecordLength);
        std::vector<std::byte> rec1(kSysdat1RecordLength);
        put_u16(rec1, kSysdat1SysopLevel, 110);
        sysdat1.write(1, rec1);
    }
    const std::string dir = read_system_directory(browser.node_directory);
    // The directory comes back as the host stored it, in DOS form. The mapping to a real path
    // happens later, when a file in it is opened.
    EXPECT_EQ(dir, "D:\\");
    EXPECT_EQ(read_sysop_security_level(dir), 110);
    ::unsetenv("PORTICO_DRIVE_D");
}

TEST_F(HostFiles, ATextFieldWithoutItsNulIsToldWithTheFilesDosNameAndLinuxPath) {
    // The host's files named through drive D: each damaged record's error gives the file as
    // the host names it and where it lies here.
    ::setenv("PORTICO_DRIVE_D", root_.c_str(), 1);
    browser.node_directory = "D:\\NODE1\\";
    browser.message_work_directory = "D:\\MWORK\\";
    browser.conference_file_path = "D:\\MWORK\\MCONF.DAT";
    const std::vector<std::byte> full(kConferenceRecordLength, std::byte{'A'});  // no NUL anywhere
    const struct {
        const char* file;
        std::string dos, linux_path;
        std::function<void()> read;
    } kCases[] = {
        {"SYSDAT2.DAT", "D:\\NODE1\\SYSDAT2.DAT", root_ + "/NODE1/SYSDAT2.DAT",
         [] { read_system_directory(browser.node_directory); }},
        {"MCONF.DAT", "D:\\MWORK\\MCONF.DAT", root_ + "/MWORK/MCONF.DAT",
         [] { conference_name_of(1); }},
        {"NETWORK.DAT", "D:\\MWORK\\NETWORK.DAT", root_ + "/MWORK/NETWORK.DAT",
         [] { network_name(1); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        {
            // one record as long as the longest of the three: the rest of it is never read
            RecordFile f(c.linux_path, kConferenceRecordLength);
            f.write(1, full);
        }
        try {
            c.read();
            ADD_FAILURE() << "no throw";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.detail.rfind(c.dos + " (" + c.linux_path + ") record 1: ", 0), 0u)
                << e.detail;
        }
    }
    ::unsetenv("PORTICO_DRIVE_D");
}

}  // namespace
}  // namespace varnelle
