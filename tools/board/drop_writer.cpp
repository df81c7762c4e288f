// Drop files as hosts write them: the text kinds with lines ended by CR LF, PCBOARD.SYS's 128
// bytes with PCBOARD.DAT and the caller's record in the users file, and USERS.SYS beside them.
#include "board/drop_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "board/board_writer.h"

namespace varnelle::board {

namespace {

std::string first_word(const std::string& name) { return name.substr(0, name.find(' ')); }

std::string rest_words(const std::string& name) {
    const auto blank = name.find(' ');
    return blank == std::string::npos ? std::string() : name.substr(blank + 1);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::vector<std::string> door_sys(const DropCaller& c) {
    return {c.remote ? "COM" + std::to_string(c.com_port) + ":" : "COM0:",
            c.remote ? c.baud : "0",
            "8",
            std::to_string(c.node),
            c.remote ? c.baud : "0",
            "Y", "N", "Y", "N",
            upper(c.user_name),
            "SPRINGFIELD",
            "555-0100", "555-0101",
            "SECRET",
            std::to_string(c.security_level),
            "12",
            "01-15-96",
            std::to_string(c.minutes_left * 60),
            std::to_string(c.minutes_left),
            c.ansi ? "GR" : "NG",
            "23", "N", "1", "1", "12-31-99",
            std::to_string(c.user_record_number),
            "Z", "0", "0", "0", "9999", "01-01-70"};
}

std::vector<std::string> door32_sys(const DropCaller& c) {
    return {c.remote ? std::to_string(c.door32_comm_type) : "0",
            c.remote ? c.door32_handle : "0",
            c.remote ? c.baud : "0",
            "Linux Host 1.0",
            std::to_string(c.user_record_number),
            c.user_name,
            first_word(c.user_name),
            std::to_string(c.security_level),
            std::to_string(c.minutes_left),
            c.ansi ? "1" : "0",
            std::to_string(c.node)};
}

std::vector<std::string> dorinfo_def(const DropCaller& c) {
    return {c.board_name,
            c.sysop_first,
            c.sysop_last,
            c.remote ? "COM" + std::to_string(c.com_port) : "COM0",
            (c.remote ? c.baud : "0") + " BAUD,N,8,1",
            "0",
            upper(first_word(c.user_name)),
            upper(rest_words(c.user_name)),
            "SPRINGFIELD",
            c.ansi ? "1" : "0",
            std::to_string(c.security_level),
            std::to_string(c.minutes_left)};
}

std::vector<std::string> callinfo_bbs(const DropCaller& c) {
    std::vector<std::string> l(36);
    l[0] = upper(c.user_name);
    l[1] = c.remote ? (c.baud == "2400" ? "0" : c.baud) : "5";
    l[2] = "SPRINGFIELD";
    l[3] = std::to_string(c.security_level);
    l[4] = std::to_string(c.minutes_left);
    l[5] = c.ansi ? "COLOR" : "MONO";
    l[6] = "SECRET";
    l[7] = std::to_string(c.user_record_number);
    l[8] = "0";
    l[10] = "12:00 01/15/96";
    l[17] = "01/14/96 18:00";
    l[27] = c.remote ? "REMOTE" : "LOCAL";
    l[28] = c.remote ? "COM" + std::to_string(c.com_port) : "COM0";
    l[30] = c.remote ? c.baud : "";
    l[34] = std::to_string(c.node);
    return l;
}

// The local time of day as "hh:mm": a host writes the caller's logon time, and the door counts
// the minutes left from it.
std::string now_hhmm() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[8];
    std::snprintf(out, sizeof out, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return out;
}

std::vector<std::string> sfdoors_dat(const DropCaller& c) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const int seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;  // the logon, after midnight
    return {std::to_string(c.user_record_number),
            upper(c.user_name),
            "SECRET",
            upper(first_word(c.user_name)),
            c.remote ? c.baud : "0",
            std::to_string(c.remote ? c.com_port : 0),
            std::to_string(c.minutes_left),
            "0", "", c.ansi ? "TRUE" : "FALSE",
            std::to_string(c.security_level),
            "0", "0",
            std::to_string(c.minutes_left),
            std::to_string(seconds),
            "0", "", "", "", "", "FALSE", "", "",
            std::to_string(c.node),
            "0", "0", "9999", "0", "0", "0",
            "555-0100", "SPRINGFIELD"};
}

// USERINFO.DAT completes the DOOR.SYS beside it, whose values it overrides.
std::vector<std::string> userinfo_dat(const DropCaller& c) {
    return {upper(c.user_name), c.remote ? c.baud : "LOCAL", "", c.ansi ? "Y" : "N", "N",
            now_hhmm() + ":00 on node " + std::to_string(c.node), "",
            std::to_string(c.minutes_left), "", "1", "0", "", "0", "", upper(first_word(c.user_name)), "",
            "0", "0", "01-15-96"};
}

std::vector<std::string> gtuser_bbs(const DropCaller& c) {
    // level code, first and last name, ";", speed, ANSI, last date, two limits, the logon time
    const std::string last = rest_words(c.user_name).empty() ? ";" : upper(rest_words(c.user_name));
    return {"5 " + upper(first_word(c.user_name)) + " " + last + " X " + (c.remote ? c.baud : "LOCAL") + " " +
            (c.ansi ? "ANSI" : "TTY") + " 01-15-96 " + std::to_string(c.minutes_left) + " " +
            std::to_string(c.minutes_left) + " " + now_hhmm()};
}

// Text into a fixed-width binary field, blank-padded; 16-bit numbers little-endian.
void put_text(std::string& rec, std::size_t offset, std::size_t width, const std::string& text) {
    rec.replace(offset, width, (text + std::string(width, ' ')).substr(0, width));
}

void put_le16(std::string& rec, std::size_t offset, int value) {
    rec[offset] = static_cast<char>(value & 0xFF);
    rec[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

constexpr std::size_t kPcboardSysSize = 128;
constexpr std::size_t kUsersRecordSize = 400;
constexpr std::size_t kPcboardDatLines = 119;

// PCBOARD.SYS's 128 bytes.
std::string pcboard_sys(const DropCaller& c) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::string rec(kPcboardSysSize, ' ');
    put_text(rec, 0, 2, "-1");  // display
    put_text(rec, 2, 2, " 0");  // printer
    put_text(rec, 4, 2, "-1");  // page bell
    put_text(rec, 6, 2, " 0");  // caller alarm
    put_text(rec, 9, 2, " 0");  // no error correction
    rec[11] = c.ansi ? 'Y' : 'N';
    put_text(rec, 13, 5, c.remote ? c.baud : "LOCAL");
    put_text(rec, 18, 5, c.remote ? c.baud : "LOCAL");
    put_le16(rec, 23, c.user_record_number);
    put_text(rec, 25, 15, upper(first_word(c.user_name)));
    put_text(rec, 40, 12, "SECRET");
    put_le16(rec, 52, tm.tm_hour * 60 + tm.tm_min);
    put_le16(rec, 54, 0);
    put_text(rec, 56, 5, now_hhmm());
    put_le16(rec, 61, c.minutes_left);
    put_le16(rec, 63, 1024);
    rec[65] = '1';
    put_text(rec, 84, 25, upper(c.user_name));
    put_le16(rec, 109, c.minutes_left);
    rec[111] = static_cast<char>(c.node & 0xFF);
    rec[125] = c.remote ? static_cast<char>('0' + c.com_port % 10) : '0';
    return rec;
}

// The caller's 400-byte record in the PCBoard users file.
std::string users_record(const DropCaller& c) {
    std::string rec(kUsersRecordSize, ' ');
    put_text(rec, 25, 24, "SPRINGFIELD");
    put_text(rec, 61, 13, "555-0101");
    put_text(rec, 74, 13, "555-0100");
    put_text(rec, 87, 6, "960115");
    rec[98] = 'N';
    rec[99] = 'Z';
    put_text(rec, 101, 6, "960115");
    rec[107] = static_cast<char>(c.security_level & 0xFF);
    put_le16(rec, 108, 12);
    rec[110] = 23;
    put_le16(rec, 111, 0);
    put_le16(rec, 113, 0);
    put_le16(rec, 183, 0);
    put_text(rec, 185, 6, "991231");
    return rec;
}

// USERS.SYS in its short form (a record version below 1500): 258 bytes.
std::string users_sys(const DropCaller& c) {
    std::string rec(258, '\0');
    put_le16(rec, 0, 1000);
    put_text(rec, 40, 26, upper(c.user_name));
    put_text(rec, 66, 25, "SPRINGFIELD");
    put_text(rec, 91, 13, "SECRET");
    put_text(rec, 104, 14, "555-0101");
    put_text(rec, 118, 14, "555-0100");
    put_text(rec, 134, 6, "18:00");
    rec[141] = 'Z';
    put_le16(rec, 145, c.security_level);
    put_le16(rec, 147, 12);
    rec[149] = 23;
    put_le16(rec, 226, 1);
    return rec;
}

void write_bytes(const std::string& path, const std::string& bytes) {
    int fd = create_file(path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || done < bytes.size()) throw std::runtime_error("cannot write " + path);
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    write_bytes(path, bytes);
}

}  // namespace

const std::vector<std::string>& drop_kind_names() {
    static const std::vector<std::string> kNames = {"HALVIC.SYS",   "DOOR.SYS",    "DOOR32.SYS",  "DORINFO",
                                                    "CALLINFO.BBS", "GTUSER.BBS",  "SFDOORS.DAT", "USERINFO.DAT",
                                                    "PCBOARD.SYS", "USERS.SYS"};
    return kNames;
}

std::optional<std::string> drop_file_name(const std::string& kind, int node) {
    const std::string k = upper(kind);
    if (k == "DORINFO" || k == "DORINFOX.DEF") {
        if (node < 1 || node > 255) return std::nullopt;
        char x[3];
        if (node <= 9) std::snprintf(x, sizeof x, "%d", node);
        else if (node <= 15) std::snprintf(x, sizeof x, "%c", 'A' + node - 10);
        else std::snprintf(x, sizeof x, "%02X", node);
        return "DORINFO" + std::string(x) + ".DEF";
    }
    for (const auto& name : drop_kind_names())
        if (name == k) return name;
    return std::nullopt;
}

void write_drop_file(const std::string& path, const std::string& kind, const DropCaller& c) {
    const std::string k = upper(kind);
    if (k == "DOOR.SYS") return write_lines(path, door_sys(c));
    if (k == "DOOR32.SYS") return write_lines(path, door32_sys(c));
    if (k == "DORINFO" || k == "DORINFOX.DEF") return write_lines(path, dorinfo_def(c));
    if (k == "CALLINFO.BBS") return write_lines(path, callinfo_bbs(c));
    if (k == "GTUSER.BBS") return write_lines(path, gtuser_bbs(c));
    if (k == "SFDOORS.DAT") return write_lines(path, sfdoors_dat(c));
    if (k == "PCBOARD.SYS" || k == "USERS.SYS") {
        // PCBOARD.DAT beside it names the users file, which holds the caller's record; USERS.SYS
        // has its PCBOARD.SYS beside it
        const std::string dir = path.substr(0, path.size() - k.size());
        std::vector<std::string> dat(kPcboardDatLines, "0");
        dat[28] = dir + "USERS";
        write_lines(dir + "PCBOARD.DAT", dat);
        write_bytes(dir + "USERS", std::string(kUsersRecordSize * static_cast<std::size_t>(std::max(0, c.user_record_number - 1)), ' ') +
                                       users_record(c));
        write_bytes(dir + "PCBOARD.SYS", pcboard_sys(c));
        if (k == "USERS.SYS") write_bytes(path, users_sys(c));
        return;
    }
    if (k == "USERINFO.DAT") {
        const std::string door_sys_path = path.substr(0, path.size() - std::string("USERINFO.DAT").size()) + "DOOR.SYS";
        write_lines(door_sys_path, door_sys(c));
        return write_lines(path, userinfo_dat(c));
    }
    if (k == "HALVIC.SYS") {
        HalvicSys h{.user_record_number = c.user_record_number, .user_name = c.user_name,
                    .security_level = c.security_level, .ansi = c.ansi, .minutes_left = c.minutes_left,
                    .node = c.node, .com_port = c.remote ? c.com_port : 0,
                    .connect_baud = c.remote ? c.baud : "0", .port_baud = c.remote ? c.baud : "0",
                    .board_name = c.board_name, .sysop_name = c.sysop_first + " " + c.sysop_last};
        return write_halvic_sys(path, h);
    }
    throw std::runtime_error("no drop-file kind " + kind + " (one of HALVIC.SYS, DOOR.SYS, DOOR32.SYS, DORINFO, "
                             "CALLINFO.BBS, GTUSER.BBS, SFDOORS.DAT, USERINFO.DAT, PCBOARD.SYS, USERS.SYS)");
}

}  // namespace varnelle::board
