// Damaged drop files of every kind (empty, NUL-filled, garbage, an over-long line) are refused
// at start-up: status 2, the reason in VARNELLE.LOG, nothing sent to the caller, and the
// host's file byte for byte as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "harness/door_process.h"
#include "kit_visit_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

enum class Damage { kEmpty, kNulFilled, kGarbage, kOverLong };

struct DamageCase {
    const char* name;
    Damage damage;
    const char* text_reason;     // what a text kind's log line says
    const char* pcboard_reason;  // what PCBOARD.SYS's says ("" where it does not apply)
};

const DamageCase kDamages[] = {
    {"empty", Damage::kEmpty, "the file is empty", "no connect speed"},
    {"NUL-filled", Damage::kNulFilled, "line 1 holds the control byte 0x00 at column 1", "no connect speed"},
    // (1 MB: a binary kind's reader never sees more than 64 KiB)
    {"garbage", Damage::kGarbage, "holds the control byte 0x", "the file is larger than 65536 bytes"},
    {"over-long", Damage::kOverLong, "line 1 is longer than 1024 bytes", ""},
};

// 1 MB of bytes from a fixed seed: the same garbage on every machine.
std::string garbage() {
    std::mt19937 rng(10);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    return bytes;
}

std::string damaged(Damage damage) {
    switch (damage) {
        case Damage::kEmpty: return "";
        case Damage::kNulFilled: return std::string(4096, '\0');
        case Damage::kGarbage: return garbage();
        case Damage::kOverLong: {
            std::string text(2000, 'X');
            text += "\r\n";
            for (int i = 0; i < 30; ++i) text += "JOHN CALLER\r\n";
            return text;
        }
    }
    return {};
}

struct Kind {
    const char* file;  // the drop file's name in the node directory
    bool binary;
};

const Kind kKinds[] = {
    {"PCBOARD.SYS", true},  {"DOOR.SYS", false},    {"CALLINFO.BBS", false}, {"DORINFO1.DEF", false},
    {"SFDOORS.DAT", false}, {"USERINFO.DAT", false}, {"GTUSER.BBS", false},   {"HALVIC.SYS", false},
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.file; }
void PrintTo(const DamageCase& d, std::ostream* os) { *os << d.name; }

class DamagedDropFile : public ::testing::TestWithParam<std::tuple<Kind, DamageCase>> {};

TEST_P(DamagedDropFile, IsRefusedWithStatusTwoAndLeftAsItWas) {
    {
        {
            const Kind& kind = std::get<0>(GetParam());
            const DamageCase& d = std::get<1>(GetParam());
            const std::string reason = kind.binary ? d.pcboard_reason : d.text_reason;
            if (reason.empty()) GTEST_SKIP() << "PCBOARD.SYS is a block, not lines";
            const std::string dir = make_temp_dir("damaged-drop");
            const std::string drop = dir + "/" + kind.file;
            const std::string bytes = damaged(d.damage);
            write_file(drop, bytes);
            // USERINFO.DAT completes a DOOR.SYS beside it, which is whole here
            const std::string door_sys = read_file(std::string(VARNELLE_TEST_DATA) + "/dropfiles/DOOR.SYS");
            if (std::string(kind.file) == "USERINFO.DAT") write_file(dir + "/DOOR.SYS", door_sys);
            write_file(dir + "/door.cfg", joined({drop, "Test Board", "Sam", "Sysop", dir}));

            DoorOptions o;
            o.program = binary_dir() + "/varnelle";
            o.args = {dir + "/door.cfg"};
            o.cwd = dir;
            o.link = CallerLink::kStdioPty;
            o.stderr_path = dir + "/stderr.txt";
            std::optional<int> status;
            std::string sent;
            {
                DoorProcess door(o);
                status = door.wait_exit(30);
                sent = door.caller_bytes();
            }
            EXPECT_EQ(status, 2);
            EXPECT_EQ(sent, "") << "nothing reaches the caller";
            EXPECT_TRUE(read_file(drop) == bytes) << "the drop file was changed";
            if (std::string(kind.file) == "USERINFO.DAT") {
                EXPECT_EQ(read_file(dir + "/DOOR.SYS"), door_sys);
            }
            const std::string log = fs::exists(dir + "/VARNELLE.LOG") ? read_file(dir + "/VARNELLE.LOG") : "";
            EXPECT_NE(log.find(std::string(kind.file) + "): refused: "), std::string::npos) << log;
            EXPECT_NE(log.find(reason), std::string::npos) << log;
            EXPECT_EQ(log.find("start:"), std::string::npos) << "no visit began\n" << log;
            EXPECT_NE(read_file(dir + "/stderr.txt").find(reason), std::string::npos);
            EXPECT_FALSE(fs::exists(dir + "/PORTICO.ERR"));
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().filename() != "varnelle.lck") names.push_back(e.path().filename());
            EXPECT_LE(names.size(), 5u) << "no temporary file left";

        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, DamagedDropFile, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kDamages)),
    [](const ::testing::TestParamInfo<DamagedDropFile::ParamType>& p) {
        std::string name = std::string(std::get<0>(p.param).file) + "_" + std::get<1>(p.param).name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The sysop's screen says what it says for a missing drop file.
TEST(DamagedDropFileScreen, TheConsoleShowsErrorReadingSystemFile) {
    const std::string dir = make_temp_dir("damaged-drop-console");
    const std::string drop = dir + "/DOOR.SYS";
    write_file(drop, std::string(100, '\0'));
    write_file(dir + "/door.cfg", joined({drop, "Test Board", "Sam", "Sysop", dir}));
    DoorOptions o;
    o.program = binary_dir() + "/varnelle";
    o.args = {dir + "/door.cfg"};
    o.cwd = dir;
    o.env = {{"PORTICO_COM1", "fd:3"}};
    {
        DoorProcess door(o);
        EXPECT_TRUE(door.wait_console_text("Error reading System File!!", 15, 19)) << door.console().text();
        EXPECT_EQ(door.wait_exit(30), 2);
        EXPECT_EQ(door.caller_bytes(), "");
    }
    EXPECT_EQ(read_file(drop), std::string(100, '\0'));
}

}  // namespace
}  // namespace e2e
