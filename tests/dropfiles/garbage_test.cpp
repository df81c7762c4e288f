// Every reader over garbage: random lines and blocks never crash a reader or a writer, and the
// writers still produce their format's shape.
#include <gtest/gtest.h>

#include <random>

#include "dropfiles/drop_formats.h"
#include "platform/door_error.h"
#include "platform/text_file.h"

namespace varnelle {
namespace {

// Feeds random lines and byte blocks to the drop-file readers and checks mainly the size of what
// the matching writers give back, since garbage has no field values to predict. Each test draws
// its input from one Garbage object with a fixed seed, so a failing round can be run again. Every
// format starts from a fresh CallerRecord, which keeps one reader's leftovers out of another
// writer's output.
constexpr LocalTime kNow{.year = 1996, .month = 2, .day = 29, .hour = 0, .minute = 1, .second = 59};

class Garbage {
public:
    explicit Garbage(unsigned seed) : rng_(seed) {}

    // Bytes drawn mostly from what drop files hold, with some of anything.
    std::string text(std::size_t max_len) {
        static constexpr std::string_view kAlphabet = "0123456789 -+.,:;/EeDd\r\nYNTRUEFALSLOCAMP\0\x1a\xff";
        std::string s(pick(max_len), ' ');
        for (char& c : s)
            c = pick(4) == 0 ? static_cast<char>(pick(256)) : kAlphabet[pick(kAlphabet.size() - 1)];
        return s;
    }
    std::vector<std::byte> block(std::size_t max_len) {
        std::vector<std::byte> b(pick(max_len));
        for (auto& x : b) x = static_cast<std::byte>(pick(256));
        return b;
    }
    // Both ends are included: pick(4) has five outcomes and is 0 one time in five, and an index
    // into a text needs size() - 1 as its bound.
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n)(rng_); }

private:
    std::mt19937 rng_;
};

TEST(Garbage, TextReadersAndWritersKeepTheirShape) {
    Garbage g(1996);
    for (int round = 0; round < 1500; ++round) {
        const std::vector<std::string> lines = split_text_lines(g.text(3000));

        CallerRecord door;
        door_sys_from_lines(door, lines, kNow);
        const std::size_t n = door_sys_to_lines(door).size();
        EXPECT_TRUE(n == 32 || n == 33 || n == 52) << n;

        CallerRecord info;
        userinfo_from_lines(info, lines);
        EXPECT_EQ(userinfo_to_lines(info).size(), 19u);

        CallerRecord call;
        callinfo_from_lines(call, lines);
        EXPECT_EQ(callinfo_to_lines(call).size(), 36u);
        EXPECT_GE(call.node, 1);

        CallerRecord dor;
        dorinfo_from_lines(dor, lines, g.text(20), kNow);
        const std::size_t d = dorinfo_to_lines(dor).size();
        EXPECT_TRUE(d == 12 || d == 13) << d;

        CallerRecord sf;
        sfdoors_from_lines(sf, lines, kNow);
        const std::size_t s = sfdoors_to_lines(sf).size();
        EXPECT_TRUE(s == 32 || s == 33) << s;

        CallerRecord hal;
        halvic_from_lines(hal, lines, kNow);
        EXPECT_EQ(halvic_to_lines(hal).size(), 18u);

        CallerRecord gt;
        try {
            // front() on an empty vector is undefined, so text that splits into no lines is passed
            // on as an empty line. A DoorError is accepted here only with code 5.
            gtuser_from_line(gt, lines.empty() ? std::string() : lines.front(), kNow);
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, 5);
        }
    }
}

TEST(Garbage, BinaryReadersAndWritersKeepTheirShape) {
    Garbage g(2024);
    for (int round = 0; round < 1500; ++round) {
        const std::vector<std::byte> block = g.block(400);

        CallerRecord pcb;
        try {
            // pick(1) is 0 or 1, so the block is read as kind 1 or kind 2. A refusal skips the
            // size check for this round.
            pcboard_sys_from_bytes(pcb, block, 1 + static_cast<int>(g.pick(1)));
            EXPECT_EQ(pcboard_sys_to_bytes(pcb, 1).size(), std::max<std::size_t>(block.size(), kPcboardSysSize));
        } catch (const DropFileRefused&) {
        }

        CallerRecord users;
        users_record_from_bytes(users, block, 1);
        // Levels run from -50000 to 50000, far outside the one byte the record has for them.
        users.security_level = static_cast<std::int32_t>(g.pick(100000)) - 50000;
        EXPECT_EQ(users_record_to_bytes(users).size(), kUsersFileRecordSize);

        CallerRecord sys;
        users_sys_from_bytes(sys, block);
        sys.expiration_date = g.text(8);
        // The version read from the block chooses the form. The writer must not cut the block: 400
        // bytes stay 400, while a shorter one grows to the form's size.
        const std::size_t form = sys.users_sys_version >= kUsersSysLongVersion ? kUsersSysLongSize : kUsersSysShortSize;
        EXPECT_EQ(users_sys_to_bytes(sys, kNow).size(), std::max(block.size(), form));
    }
}

}  // namespace
}  // namespace varnelle
