// PCBoard's files as a host writes them, for the drop-file tests and the visits of the whole
// program: a PCBOARD.SYS for John Smith on the board since 12:30 with 45 minutes left, his
// 400-byte record of the users file and his USERS.SYS.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace varnelle::testing {

struct PcboardSysSample {
    std::size_t size = 144;  // hosts may write more than the 128 bytes the door owns
    std::string connect = "14400";
    char conference = '1';
    int node = 1;
    char com_port = '1';
};

// The file's bytes; the bytes the door does not read hold a pattern. A size below 128 cuts
// the file short.
inline std::string pcboard_sys_bytes(const PcboardSysSample& s = {}) {
    std::string b(std::max<std::size_t>(s.size, 128), '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(0xA0 + i % 16);
    const auto put = [&](std::size_t at, std::string_view text) { b.replace(at, text.size(), text); };
    const auto padded = [](std::string_view text, std::size_t width) {
        return std::string(text) + std::string(width - text.size(), ' ');
    };
    const auto put16 = [&](std::size_t at, int v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put(0, "-1");
    put(2, " 0");
    put(4, "-1");
    put(6, " 0");
    put(8, " ");  // a blank sysop flag
    put(9, "-1");
    put(11, "Y");
    put(12, "A");
    put(13, "38400");
    put(18, padded(s.connect, 5));
    put16(23, 2);
    put(25, padded("JOHN", 15));
    put(40, padded("SECRET", 12));
    put16(52, 12 * 60 + 30);
    put16(54, 10);
    put(56, "12:30");
    put16(61, 60);
    put16(63, 1024);
    b[65] = s.conference;
    put(80, "ENG ");
    put(84, padded("JOHN SMITH", 25));
    put16(109, 45);
    b[111] = static_cast<char>(s.node);
    b[125] = s.com_port;
    b.resize(s.size);
    return b;
}

// The caller's record of the users file (its city given); the bytes the door does not read
// hold 0x5A.
inline std::string users_record_bytes(std::string_view city = "SPRINGFIELD") {
    std::string r(400, '\x5A');
    const auto put = [&](std::size_t at, std::string_view text) { r.replace(at, text.size(), text); };
    const auto padded = [](std::string_view text, std::size_t width) {
        return std::string(text) + std::string(width - text.size(), ' ');
    };
    const auto put16 = [&](std::size_t at, int v) {
        r[at] = static_cast<char>(v & 0xFF);
        r[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    put(25, padded(city, 24));
    put(61, padded("217-555-9876", 13));
    put(74, padded("217-555-1234", 13));
    put(87, "961221");
    put(98, "N");
    put(99, "Z");
    put(101, "960101");
    r[107] = 110;
    put16(108, 42);
    r[110] = 24;
    put16(111, 5);
    put16(113, 12);
    put(123, padded("Likes the message base", 30));
    put16(183, 20);
    put(185, "991231");
    return r;
}

struct UsersSysSample {
    int version = 1500;  // 1500 and on: the long form of 285 bytes, else 258
    std::string city = "SPRINGFIELD";
    std::string last_time_on = "12:40 ";
};

// USERS.SYS as the host hands it to doors; its expiry is 31 December 1999, day 36524 counted
// from 1 January 1900 with every fourth year a leap year.
inline std::string users_sys_bytes(const UsersSysSample& s = {}) {
    std::string b(s.version >= 1500 ? 285 : 258, '\0');
    const auto put = [&](std::size_t at, std::string_view text) { b.replace(at, text.size(), text); };
    const auto put16 = [&](std::size_t at, int v) {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    const auto put32 = [&](std::size_t at, long v) {
        put16(at, static_cast<int>(v & 0xFFFF));
        put16(at + 2, static_cast<int>((v >> 16) & 0xFFFF));
    };
    put16(0, s.version);
    b[39] = 1;
    put(40, "JOHN SMITH");
    put(66, s.city);
    put(91, "SECRET");
    put(104, "217-555-9876");
    put(118, "217-555-1234");
    put(134, s.last_time_on);
    put(141, "Z");
    put16(145, 110);
    put16(147, 42);
    b[149] = 24;
    put16(150, 5);
    put16(152, 12);
    put32(154, 70000);
    put(158, "Likes the message base");
    put16(220, 20);
    put16(222, 36524);
    put16(224, 10);
    put16(226, 7);
    put32(228, 1234567);
    put32(232, 7654321);
    put32(250, 300);
    put32(254, 25);
    if (s.version >= 1500) {
        put(258, "1");
        put(259, "JOHNNY" + std::string(20, ' '));
    }
    return b;
}

}  // namespace varnelle::testing
