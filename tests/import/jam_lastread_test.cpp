// The .JLR of a JAM base: the user's CRC as JAM computes it, the record written (made, appended
// or in place) as the JAM proposal lays it out, and a file that is damaged, a link or
// locked by a writer left exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "import/jam_writer.h"
#include "jam/jam_base.h"
#include "jam/lastread.h"
#include "run_program.h"

namespace fs = std::filesystem;
namespace jam = varnelle::jam;
using varnelle::import_test::read_file;
using varnelle::import_test::ScratchDir;

namespace {

// CRC-32 bit by bit in its unreflected form: each byte reflected in, the polynomial
// 0x04C11DB7 shifted out at the top, the register reflected at the end and not inverted.
std::uint32_t reflect(std::uint32_t v, int bits) {
    std::uint32_t r = 0;
    for (int i = 0; i < bits; ++i)
        if (v & (1u << i)) r |= 1u << (bits - 1 - i);
    return r;
}
std::uint32_t reference_crc(const std::string& lowered) {
    std::uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char c : lowered) {
        reg ^= reflect(c, 8) << 24;
        for (int k = 0; k < 8; ++k) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return reflect(reg, 32);
}

struct Record {
    std::uint32_t crc, id, last, high;
    bool operator==(const Record&) const = default;
};

std::string bytes_of(const std::vector<Record>& records) {
    std::string out;
    for (const auto& r : records)
        for (std::uint32_t v : {r.crc, r.id, r.last, r.high})
            for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// The .JLR read as the proposal lays it out: 16-byte records of four little-endian numbers.
std::vector<Record> records_of(const std::string& bytes) {
    std::vector<Record> out;
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        std::array<std::uint32_t, 4> v{};
        for (int f = 0; f < 4; ++f)
            for (int i = 0; i < 4; ++i)
                v[f] |=
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + f * 4 + i]))
                    << (8 * i);
        out.push_back({v[0], v[1], v[2], v[3]});
    }
    return out;
}

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string a_base(const ScratchDir& dir) {
    const std::string base = dir / "area";
    jam::WriteMessage m;
    m.from = "Alice Able";
    m.to = "All";
    m.subject = "Hello";
    m.text = "Hello.\r";
    jam::write_base(base, {m, m, m});
    return base;
}

TEST(JamLastRead, TheUserCrcIsJamsCrcOfTheLowercasedName) {
    // JAM's CRC-32 of the nine digits, as the CRC catalogues give it.
    EXPECT_EQ(jam::user_name_crc("123456789"), 0x340BC6D9u);
    struct Case {
        std::string name, lowered;
    };
    const Case cases[] = {
        {"John Doe", "john doe"},
        {"JOHN DOE", "john doe"},
        {"john doe", "john doe"},
        {"Sam Sysop", "sam sysop"},
        {"", ""},
        {"J\x94rg M\x81ller", "j\x94rg m\x81ller"},  // CP437 kept as it is
        {"A-Z [a-z] 0-9", "a-z [a-z] 0-9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jam::user_name_crc(c.name), reference_crc(c.lowered));
    }
    EXPECT_NE(jam::user_name_crc("John Doe"), jam::user_name_crc("John Doe "));
}

TEST(JamLastRead, TheRecordIsWrittenAsTheProposalLaysItOut) {
    const std::uint32_t me = jam::user_name_crc("John Doe"),
                        other = jam::user_name_crc("Mary Jones");
    struct Case {
        const char* name;
        std::optional<std::vector<Record>> before;  // none: no .JLR at all
        std::uint32_t known_last, set_to;
        std::vector<Record> after;
        std::uint32_t returned_last;
    };
    const Case cases[] = {
        {"no lastread file", std::nullopt, 0, 25, {{me, 7, 25, 25}}, 25},
        {"an empty file", std::vector<Record>{}, 0, 25, {{me, 7, 25, 25}}, 25},
        {"other users' records kept, the caller's appended",
         std::vector<Record>{{other, 3, 100, 100}, {me, 8, 5, 5}, {other, 7, 9, 9}},
         0,
         25,
         {{other, 3, 100, 100}, {me, 8, 5, 5}, {other, 7, 9, 9}, {me, 7, 25, 25}},
         25},
        {"the caller's own record raised in place",
         std::vector<Record>{{other, 3, 1, 1}, {me, 7, 10, 12}},
         10,
         25,
         {{other, 3, 1, 1}, {me, 7, 25, 25}},
         25},
        {"a higher pointer another reader set stays",
         std::vector<Record>{{me, 7, 40, 44}},
         10,
         25,
         {{me, 7, 40, 44}},
         40},
        {"the caller's own pointer moved back, the highest read kept",
         std::vector<Record>{{me, 7, 40, 44}},
         40,
         25,
         {{me, 7, 25, 44}},
         25},
        {"the highest read stays when higher",
         std::vector<Record>{{me, 7, 10, 30}},
         10,
         25,
         {{me, 7, 25, 30}},
         25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("lastread");
        const std::string base = a_base(dir);
        fs::remove(base + ".jlr");
        ::chmod((base + ".jhr").c_str(), 0640);
        if (c.before) write(base + ".jlr", bytes_of(*c.before));
        const jam::LastRead got = jam::write_last_read(base, me, 7, c.set_to, c.known_last, 1);
        EXPECT_EQ(got.last_read, c.returned_last);
        EXPECT_EQ(records_of(read_file(base + ".jlr")), c.after);
        EXPECT_EQ(read_file(base + ".jlr").size(), c.after.size() * 16);
        const auto found = jam::read_last_read(base, me, 7, 1);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->last_read, c.returned_last);
        if (!c.before) {
            struct stat st {};
            ASSERT_EQ(::stat((base + ".jlr").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0640u);  // made with the base's mode
        }
    }
}

TEST(JamLastRead, ADamagedOrLinkedFileIsLeftAsItIs) {
    const std::uint32_t me = jam::user_name_crc("John Doe");
    struct Case {
        const char* name;
        bool symlink;
        std::string bytes;  // of the .JLR, or of the file the link names
        const char* said;
    };
    const Case cases[] = {
        {"cut short", false, bytes_of({{me, 7, 3, 3}}) + "abcd", "no whole number"},
        {"one byte", false, "x", "no whole number"},
        {"a symbolic link", true, bytes_of({{me, 7, 3, 3}}), "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("lastread-bad");
        const std::string base = a_base(dir);
        fs::remove(base + ".jlr");
        const std::string target = c.symlink ? dir / "elsewhere" : base + ".jlr";
        write(target, c.bytes);
        if (c.symlink) fs::create_symlink(target, base + ".jlr");
        try {
            jam::write_last_read(base, me, 7, 9, 0, 1);
            ADD_FAILURE() << "written";
        } catch (const jam::BaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(base + ".jlr"), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(target), c.bytes);
        if (!c.symlink) {
            EXPECT_THROW(jam::read_last_read(base, me, 7, 1), jam::BaseError);
        }
    }
}

// A writer holds byte 0 of the .JHR: the record waits for it, and is left alone when the
// writer keeps it too long.
TEST(JamLastRead, WrittenOnlyUnderTheBasesLock) {
    ScratchDir dir("lastread-lock");
    const std::string base = a_base(dir);
    const std::uint32_t me = jam::user_name_crc("John Doe");
    write(base + ".jlr", bytes_of({{me, 7, 1, 1}}));
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open((base + ".jhr").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        char c = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'L' : 'E';
        (void)!::write(to_parent[1], &c, 1);
        (void)!::read(to_child[0], &c, 1);  // holds the lock until told
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    try {
        jam::write_last_read(base, me, 7, 9, 1, 0.3);
        ADD_FAILURE() << "written under a writer's lock";
    } catch (const jam::BaseError& e) {
        EXPECT_NE(std::string(e.what()).find("stays locked"), std::string::npos) << e.what();
    }
    EXPECT_THROW(jam::read_last_read(base, me, 7, 0.3), jam::BaseError);
    EXPECT_EQ(records_of(read_file(base + ".jlr")), (std::vector<Record>{{me, 7, 1, 1}}));
    (void)!::write(to_child[1], "x", 1);  // the writer lets go; a patient write gets in
    EXPECT_EQ(jam::write_last_read(base, me, 7, 9, 1, 60).last_read, 9u);
    EXPECT_EQ(records_of(read_file(base + ".jlr")), (std::vector<Record>{{me, 7, 9, 9}}));
    ::waitpid(pid, nullptr, 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

}  // namespace
