// The PCBoard kinds: PCBOARD.SYS with PCBOARD.DAT and the users file (kind 1), and USERS.SYS
// with PCBOARD.SYS beside it (kind 2). Small boards are built in a temporary directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dropfiles/drop_formats.h"
#include "dropfiles/drop_test_util.h"
#include "platform/door_error.h"
#include "pcboard_samples.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

using varnelle::testing::TempDir;
using varnelle::testing::kNow;
using Bytes = std::vector<std::byte>;

void put(Bytes& b, std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) b[offset + i] = static_cast<std::byte>(text[i]);
}
void put16(Bytes& b, std::size_t offset, int v) {
    b[offset] = static_cast<std::byte>(v & 0xFF);
    b[offset + 1] = static_cast<std::byte>((v >> 8) & 0xFF);
}
std::string padded(std::string_view text, std::size_t width) { return std::string(text) + std::string(width - text.size(), ' '); }

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Bytes out(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<std::byte>(s[i]);
    return out;
}
void write_bytes(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

Bytes as_bytes(const std::string& text) {
    Bytes b(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) b[i] = static_cast<std::byte>(text[i]);
    return b;
}

// A 144-byte PCBOARD.SYS, as some hosts write it (the caller in conference 3 on node 3,
// port 2); the bytes the door does not own hold a pattern.
Bytes pcboard_sys(std::size_t size = 144) {
    return as_bytes(testing::pcboard_sys_bytes({.size = size, .conference = '3', .node = 3, .com_port = '2'}));
}

Bytes users_record() { return as_bytes(testing::users_record_bytes()); }

// Three records; the caller's is number 2.
Bytes users_file() {
    Bytes f(1200, std::byte{0x11});
    const Bytes r = users_record();
    std::copy(r.begin(), r.end(), f.begin() + 400);
    std::fill(f.begin() + 800, f.end(), std::byte{0x33});
    return f;
}

// USERS.SYS agreeing with the users-file record, so that write-back changes nothing.
Bytes users_sys(int version) { return as_bytes(testing::users_sys_bytes({.version = version})); }

class PcboardBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("PCBDAT");
        write_bytes(dir / "PCBOARD.SYS", pcboard_sys());
        write_bytes(dir / "USERS", users_file());
        write_pcboard_dat(dir / "PCBOARD.DAT", 119);
    }
    void TearDown() override { ::unsetenv("PCBDAT"); }

    // `users`: line 29, the users file (default: USERS in the directory).
    void write_pcboard_dat(const std::string& path, int count,
                           const std::string& users = "") const {
        std::ofstream out(path, std::ios::binary);
        for (int n = 1; n <= count; ++n)
            out << (n == 29   ? (users.empty() ? dir / "USERS" : users)
                    : n == 78 ? "-1"
                              : "line " + std::to_string(n))
                << "\r\n";
    }

    CallerRecord read_kind1() const {
        CallerRecord rec;
        GETPCBSYS(rec, dir / "PCBOARD.SYS");
        rec.minutes_left = rec.minutes_left_at_start;
        return rec;
    }

    TempDir dir;
};

TEST_F(PcboardBoard, KindOneReadsTheDropFileAndTheCallersRecord) {
    const CallerRecord rec = read_kind1();
    EXPECT_EQ(rec.drop_file_type, 1);
    EXPECT_EQ(rec.screen_display, -1);
    EXPECT_EQ(rec.printer_on, 0);
    EXPECT_EQ(rec.page_bell, -1);
    EXPECT_EQ(rec.caller_alarm, 0);
    EXPECT_EQ(rec.sysop_flag_char, "");  // blank flag, and line 78 at -1 leaves it blank
    EXPECT_EQ(rec.error_correcting, 1);
    EXPECT_EQ(rec.graphics_text, "Y");
    EXPECT_EQ(rec.colour, -1);
    EXPECT_EQ(rec.node_chat_status, "A");
    EXPECT_EQ(rec.port_baud, "38400");
    EXPECT_EQ(rec.connect_baud, "14400");
    EXPECT_EQ(rec.user_record_number, 2);
    EXPECT_EQ(rec.first_name, "JOHN");
    EXPECT_EQ(rec.password, "SECRET");
    EXPECT_EQ(rec.logon_minute, 750);
    EXPECT_EQ(rec.minutes_used, 10);
    EXPECT_EQ(rec.logon_time, "12:30");
    EXPECT_EQ(rec.time_limit, 60);
    EXPECT_EQ(rec.download_limit_bytes, 1024 * 1024);
    EXPECT_EQ(rec.door_conference, "3");
    EXPECT_EQ(rec.language, "ENG ");
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(rec.minutes_left_at_start, 45);
    EXPECT_EQ(rec.node, 3);
    EXPECT_EQ(rec.com_port, 2);
    EXPECT_EQ(rec.pcboard_dat_path, dir / "PCBOARD.DAT");
    EXPECT_EQ(rec.users_file_path, dir / "USERS");

    EXPECT_EQ(rec.city, "SPRINGFIELD");
    EXPECT_EQ(rec.data_phone, "217-555-9876");
    EXPECT_EQ(rec.home_phone, "217-555-1234");
    EXPECT_EQ(rec.last_call_date, "12-21-96");
    EXPECT_EQ(rec.expert_mode, "N");
    EXPECT_EQ(rec.default_protocol, "Z");
    EXPECT_EQ(rec.last_scan_date, "960101");
    EXPECT_EQ(rec.security_level, 110);
    EXPECT_EQ(rec.times_on, 42);
    EXPECT_EQ(rec.page_length, 24);
    EXPECT_EQ(rec.uploads, 5);
    EXPECT_EQ(rec.downloads, 12);
    EXPECT_EQ(rec.comment, padded("Likes the message base", 30));
    EXPECT_EQ(rec.elapsed_time_on, 20);
    EXPECT_EQ(rec.expiration_date, "991231");
}

TEST_F(PcboardBoard, KindOneWriteBackUnchangedKeepsEveryByte) {
    const CallerRecord rec = read_kind1();
    PUTPCBSYS(rec, dir / "PCBOARD.SYS");
    EXPECT_EQ(read_bytes(dir / "PCBOARD.SYS"), pcboard_sys());  // all 144 bytes, blank flag included
    EXPECT_EQ(read_bytes(dir / "USERS"), users_file());
}

TEST_F(PcboardBoard, KindOneWritesOnlyTheDoorsFields) {
    CallerRecord rec = read_kind1();
    rec.screen_display = 0;
    rec.printer_on = -1;
    rec.sysop_flag_char = "X";
    rec.minutes_left = 30;
    rec.minutes_used = 25;
    rec.security_level = 111;
    rec.language = " FR ";
    PUTPCBSYS(rec, dir / "PCBOARD.SYS");

    Bytes expected = pcboard_sys();
    put(expected, 0, " 0");
    put(expected, 2, "-1");
    put(expected, 8, "X");
    put16(expected, 109, 30);
    put16(expected, 54, 25);
    put(expected, 80, "FR  ");
    EXPECT_EQ(read_bytes(dir / "PCBOARD.SYS"), expected);

    Bytes users = users_file();
    users[400 + 107] = std::byte{111};  // only the caller's record, only its level
    EXPECT_EQ(read_bytes(dir / "USERS"), users);
}

TEST_F(PcboardBoard, OneByteFieldsClampOutOfRangeValues) {
    struct Case {
        int security_level, page_length;
        int level_byte, page_byte;
    } const kCases[] = {{300, 1000, 255, 255}, {-5, -1, 0, 0}, {255, 0, 255, 0}};
    for (const Case& c : kCases) {
        CallerRecord rec = read_kind1();
        rec.security_level = c.security_level;
        rec.page_length = static_cast<std::int16_t>(c.page_length);
        const Bytes r = users_record_to_bytes(rec);
        EXPECT_EQ(std::to_integer<int>(r[107]), c.level_byte) << c.security_level;
        EXPECT_EQ(std::to_integer<int>(r[110]), c.page_byte) << c.page_length;
    }
}

TEST_F(PcboardBoard, NulBytesInTextFieldsCountAsBlanks) {
    Bytes b = pcboard_sys();
    put(b, 8, std::string(1, '\0'));
    put(b, 18, std::string("2400\0", 5));
    put(b, 25, std::string("JOHN\0\0\0\0\0\0\0\0\0\0\0", 15));
    put(b, 84, std::string("\0JOHN SMITH", 11) + std::string(14, '\0'));
    CallerRecord rec;
    pcboard_sys_from_bytes(rec, b, 1);
    EXPECT_EQ(rec.sysop_flag_char, "");
    EXPECT_EQ(rec.connect_baud, "2400");
    EXPECT_EQ(rec.first_name, "JOHN");
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(static_cast<char>(pcboard_sys_to_bytes(rec, 1)[8]), ' ');  // an empty flag goes back blank
}

TEST_F(PcboardBoard, EmptyConnectSpeedEndsTheReadingSilently) {
    for (const Bytes& b : {[] { Bytes x = pcboard_sys(); put(x, 18, "     "); return x; }(), Bytes{}, Bytes(40)}) {
        write_bytes(dir / "PCBOARD.SYS", b);
        CallerRecord rec;
        try {
            GETPCBSYS(rec, dir / "PCBOARD.SYS");
            ADD_FAILURE() << "read a PCBOARD.SYS of " << b.size() << " bytes without a connect speed";
        } catch (const DropFileRefused& e) {
            EXPECT_EQ(e.message, "");
        }
    }
}

TEST_F(PcboardBoard, ShortDropFileReadsZerosPastItsEnd) {
    Bytes b = pcboard_sys(100);
    write_bytes(dir / "PCBOARD.SYS", b);
    CallerRecord rec = read_kind1();
    EXPECT_EQ(rec.minutes_left_at_start, 0);  // offset 109 lies past the end
    EXPECT_EQ(rec.node, 0);
    EXPECT_EQ(rec.com_port, 0);
    EXPECT_EQ(rec.user_name, "JOHN SMITH");  // 84..99 there, the rest zeros
    PUTPCBSYS(rec, dir / "PCBOARD.SYS");
    EXPECT_EQ(read_bytes(dir / "PCBOARD.SYS").size(), 128u);
}

TEST_F(PcboardBoard, PcboardDatMissingShortOrNamedByTheEnvironment) {
    write_pcboard_dat(dir / "PCBOARD.DAT", 118);
    CallerRecord rec;
    try {
        GETPCBSYS(rec, dir / "PCBOARD.SYS");
        ADD_FAILURE() << "a PCBOARD.DAT of 118 lines was taken";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.code, 62);
    }

    std::filesystem::remove(dir / "PCBOARD.DAT");
    try {
        GETPCBSYS(rec, dir / "PCBOARD.SYS");
        ADD_FAILURE() << "a missing PCBOARD.DAT was not noticed";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.code, 53);
    }

    write_pcboard_dat(dir / "MAIN.DAT", 119);
    ::setenv("PCBDAT", (dir / "MAIN.DAT").c_str(), 1);
    CallerRecord from_env = read_kind1();
    EXPECT_EQ(from_env.pcboard_dat_path, dir / "MAIN.DAT");
    EXPECT_EQ(from_env.city, "SPRINGFIELD");

    EXPECT_EQ(pcboard_dat_path_for("C:\\PCB\\PCBOARD.SYS", 1, std::string()), "C:\\PCB\\PCBOARD.DAT");
    EXPECT_EQ(pcboard_dat_path_for("C:\\PCB\\USERS.SYS", 2, std::nullopt), "C:\\PCB\\PCBOARD.DAT");
}

TEST_F(PcboardBoard, MissingUsersFileOrRecordReadsAsZerosAndIsCreatedAtExit) {
    for (const Bytes& existing : {Bytes{}, Bytes(400, std::byte{0x11}), Bytes(500, std::byte{0x11})}) {
        std::filesystem::remove(dir / "USERS");
        if (!existing.empty()) write_bytes(dir / "USERS", existing);
        CallerRecord rec = read_kind1();
        // 500 bytes: the first 100 bytes of record 2 are there, the rest reads as zeros
        EXPECT_EQ(rec.city, existing.size() == 500 ? std::string(24, '\x11') : "") << existing.size();
        EXPECT_EQ(rec.security_level, 0) << existing.size();
        EXPECT_EQ(rec.elapsed_time_on, 0) << existing.size();
        EXPECT_EQ(rec.expiration_date, "") << existing.size();
        EXPECT_EQ(std::filesystem::exists(dir / "USERS"), !existing.empty()) << "reading creates nothing";
        rec.security_level = 20;
        PUTPCBSYS(rec, dir / "PCBOARD.SYS");
        const Bytes after = read_bytes(dir / "USERS");
        ASSERT_EQ(after.size(), 800u);
        for (std::size_t i = 0; i < 400; ++i)
            ASSERT_EQ(after[i], existing.empty() ? std::byte{0} : std::byte{0x11}) << "record 1 byte " << i;
        EXPECT_EQ(std::to_integer<int>(after[400 + 107]), 20);
    }
}

TEST_F(PcboardBoard, RecordNumberBelowOneIsABadRecordNumber) {
    Bytes b = pcboard_sys();
    put16(b, 23, 0);
    write_bytes(dir / "PCBOARD.SYS", b);
    CallerRecord rec;
    try {
        GETPCBSYS(rec, dir / "PCBOARD.SYS");
        ADD_FAILURE() << "record 0 was read";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.code, 63);
    }
}

TEST_F(PcboardBoard, ErrorsNameTheFilesByTheirDosNamesAndLinuxPaths) {
    // The drop file named through drive P: PCBOARD.DAT beside it, and the users file that
    // PCBOARD.DAT names through the same drive.
    ::setenv("PORTICO_DRIVE_P", dir.path().c_str(), 1);
    Bytes record_zero = pcboard_sys();
    put16(record_zero, 23, 0);
    const struct {
        const char* what;
        int lines;
        Bytes drop;
        std::string told;
    } kCases[] = {
        {"PCBOARD.DAT too short", 118, pcboard_sys(),
         "P:\\PCBOARD.DAT (" + dir / "PCBOARD.DAT" + ") has 118 lines"},
        {"user record 0", 119, record_zero,
         "P:\\USERS (" + dir / "USERS" + "): the drop file names user record 0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir / "PCBOARD.SYS", c.drop);
        write_pcboard_dat(dir / "PCBOARD.DAT", c.lines, "P:\\USERS");
        CallerRecord rec;
        try {
            GETPCBSYS(rec, "P:\\PCBOARD.SYS");
            ADD_FAILURE() << "taken";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.detail.rfind(c.told, 0), 0u) << e.detail;
        }
    }
    ::unsetenv("PORTICO_DRIVE_P");
}

TEST_F(PcboardBoard, FailedUsersFileWriteLeavesTheDropFileWhole) {
    CallerRecord rec = read_kind1();
    rec.minutes_left = 1;
    rec.users_file_path = dir / "gone/USERS";
    EXPECT_THROW(PUTPCBSYS(rec, dir / "PCBOARD.SYS"), DoorError);
    EXPECT_EQ(read_bytes(dir / "PCBOARD.SYS"), pcboard_sys());
}

TEST(PcboardDates, LastCallDateBothWays) {
    struct Case {
        const char* stored;  // yymmdd
        const char* date;    // mm-dd-yy
    } const kCases[] = {{"961221", "12-21-96"}, {"000101", "01-01-00"}, {"      ", "  -  -  "}};
    for (const Case& c : kCases) {
        Bytes r = users_record();
        put(r, 87, c.stored);
        CallerRecord rec;
        users_record_from_bytes(rec, r, 1);
        EXPECT_EQ(rec.last_call_date, c.date);
        EXPECT_EQ(users_record_to_bytes(rec), r) << c.stored;
    }
}

// ---- kind 2

TEST(DayNumber, CountsFromTheFirstOfJanuary1900) {
    struct Case {
        int year, month, day;
        int number;
    } const kCases[] = {
        {1900, 1, 1, 1},     {1900, 3, 1, 60},    {1904, 2, 28, 1519}, {1904, 2, 29, 1520}, {1904, 3, 1, 1521},
        {1905, 3, 1, 1886},  {1905, 2, 28, 1885}, {1996, 12, 21, 35419}, {1900, 13, 5, 5}, {1900, 0, 5, 5},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(DAYNUMBER(c.year, c.month, c.day), c.number) << c.year << "-" << c.month << "-" << c.day;
}

TEST(UsersSys, RecordVersionChoosesTheFormAndTheAlias) {
    struct Case {
        int version;
        char marker;
        std::size_t size;
        const char* alias;
    } const kCases[] = {{1499, '1', 258, ""}, {1500, '1', 285, "JOHNNY"}, {1500, '0', 285, ""}, {0, '1', 258, ""}};
    for (const Case& c : kCases) {
        Bytes b = users_sys(1500);  // bytes 258 on exist in every case
        put16(b, 0, c.version);
        b[258] = static_cast<std::byte>(c.marker);
        CallerRecord rec;
        users_sys_from_bytes(rec, b);
        EXPECT_EQ(rec.users_sys_version, c.version);
        EXPECT_EQ(rec.alias, c.alias) << c.version << c.marker;
        const Bytes out = users_sys_to_bytes(rec, kNow);
        ASSERT_EQ(out.size(), 285u);
        if (c.size == 285) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + 259, 26), padded(c.alias, 26));
        } else {
            EXPECT_TRUE(std::equal(out.begin() + 258, out.end(), b.begin() + 258)) << "bytes past the short form kept";
        }
    }
}

TEST(UsersSys, ReadsTheFieldsAndWritesBackUnchanged) {
    const Bytes b = users_sys(1500);
    CallerRecord rec;
    users_sys_from_bytes(rec, b);
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(rec.city, "SPRINGFIELD");
    EXPECT_EQ(rec.password, "SECRET");
    EXPECT_EQ(rec.data_phone, "217-555-9876");
    EXPECT_EQ(rec.last_time_on, "12:40 ");
    EXPECT_EQ(rec.expert_mode, "N");
    EXPECT_EQ(rec.default_protocol, "Z");
    EXPECT_EQ(rec.security_level, 110);
    EXPECT_EQ(rec.download_bytes_today, 70000);
    EXPECT_EQ(rec.comment, "Likes the message base");
    EXPECT_EQ(rec.elapsed_time_on, 20);
    EXPECT_EQ(rec.expired_security_level, 10);
    EXPECT_EQ(rec.last_conference, 7);
    EXPECT_EQ(rec.download_bytes_total, 1234567);
    EXPECT_EQ(rec.upload_bytes_total, 7654321);
    EXPECT_EQ(rec.messages_read, 300);
    EXPECT_EQ(rec.messages_left, 25);
    rec.expiration_date = "991231";  // from the users file
    EXPECT_EQ(users_sys_to_bytes(rec, kNow), b);
}

TEST(UsersSys, WriteBackOfTheDoorsFields) {
    Bytes b = users_sys(1499);
    b[39] = std::byte{0};
    CallerRecord rec;
    users_sys_from_bytes(rec, b);
    rec.expiration_date = "991231";
    rec.time_taken = 10;  // the sysop took ten minutes
    rec.security_level = 111;
    const Bytes out = users_sys_to_bytes(rec, LocalTime{.year = 1996, .month = 1, .day = 15, .hour = 9, .minute = 5, .second = 0});
    Bytes expected = b;
    expected[39] = std::byte{1};
    put(expected, 134, "09:05 ");
    put16(expected, 145, 111);
    put16(expected, 220, 30);
    EXPECT_EQ(out, expected);
}

TEST(UsersSys, ShortBlockReadsAsZeros) {
    CallerRecord rec;
    users_sys_from_bytes(rec, Bytes(100, std::byte{0}));
    EXPECT_EQ(rec.users_sys_version, 0);
    EXPECT_EQ(rec.messages_left, 0);
    EXPECT_EQ(users_sys_to_bytes(rec, kNow).size(), 258u);
    Bytes partial = users_sys(1500);
    partial.resize(270);
    users_sys_from_bytes(rec, partial);
    EXPECT_EQ(rec.alias, "JOHNNY");  // what is there is read; the rest of the field is zeros
}

class UsersSysBoard : public PcboardBoard {
protected:
    void SetUp() override {
        PcboardBoard::SetUp();
        Bytes sys = users_sys(1500);
        sys.insert(sys.end(), {std::byte{0xEE}, std::byte{0xEF}});  // a host's extra bytes
        write_bytes(dir / "USERS.SYS", sys);
    }
};

TEST_F(UsersSysBoard, KindTwoReadsThreeFilesAndWritesThemBack) {
    CallerRecord rec;
    GETUSERSSYS(rec, dir / "USERS.SYS");
    EXPECT_EQ(rec.drop_file_type, 2);
    EXPECT_EQ(rec.connect_baud, "14400");
    EXPECT_EQ(rec.first_name, "JOHN");
    EXPECT_EQ(rec.password, "SECRET");  // from USERS.SYS, not PCBOARD.SYS
    EXPECT_EQ(rec.language, "");
    EXPECT_EQ(rec.minutes_used, 0);
    EXPECT_EQ(rec.user_name, "JOHN SMITH");
    EXPECT_EQ(rec.last_call_date, "12-21-96");
    EXPECT_EQ(rec.expiration_date, "991231");
    EXPECT_EQ(rec.elapsed_time_on, 20);
    EXPECT_EQ(rec.alias, "JOHNNY");

    rec.minutes_left = rec.minutes_left_at_start;
    rec.minutes_used = 10;
    const Bytes before = read_bytes(dir / "USERS.SYS");
    PUTUSERSSYS(rec, dir / "USERS.SYS");
    EXPECT_EQ(read_bytes(dir / "PCBOARD.SYS"), pcboard_sys());
    EXPECT_EQ(read_bytes(dir / "USERS"), users_file());
    Bytes after = read_bytes(dir / "USERS.SYS");
    ASSERT_EQ(after.size(), before.size());
    std::copy(before.begin() + 134, before.begin() + 140, after.begin() + 134);  // the clock's time of day
    EXPECT_EQ(after, before);
}

TEST_F(UsersSysBoard, PcboardSysBesideMissingOrShortIsRefusedWithItsMessage) {
    for (const Bytes& pcb : {Bytes{}, pcboard_sys(127)}) {
        std::filesystem::remove(dir / "PCBOARD.SYS");
        if (!pcb.empty()) write_bytes(dir / "PCBOARD.SYS", pcb);
        CallerRecord rec;
        try {
            GETUSERSSYS(rec, dir / "USERS.SYS");
            ADD_FAILURE() << "PCBOARD.SYS of " << pcb.size() << " bytes taken";
        } catch (const DropFileRefused& e) {
            EXPECT_EQ(e.message, "Error reading PCBOARD.SYS");
        }
    }
}

TEST_F(UsersSysBoard, MissingUsersSysReadsAsTheShortFormOfZeros) {
    std::filesystem::remove(dir / "USERS.SYS");
    CallerRecord rec;
    GETUSERSSYS(rec, dir / "USERS.SYS");
    EXPECT_EQ(rec.users_sys_version, 0);
    EXPECT_EQ(rec.user_name, "");
    PUTUSERSSYS(rec, dir / "USERS.SYS");
    EXPECT_EQ(read_bytes(dir / "USERS.SYS").size(), 258u);
}

}  // namespace
}  // namespace varnelle
