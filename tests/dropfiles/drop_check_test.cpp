// The damage check of text drop files and the caller-name check: what a host writes passes,
// what no host writes is named with its line.
#include "dropfiles/drop_check.h"

#include <gtest/gtest.h>

#include <string>

namespace varnelle {
namespace {

// Runs tables of byte strings through the damage check and of names through the caller-name check.
// The damage check returns an empty string for a good file, or else a message for the first damage
// found, with line and column counted from 1. It stops at Ctrl-Z, and it accepts tabs and bytes
// above 0x7F.
TEST(DropCheck, TextDropFileDamageIsNamedWithItsLine) {
    const std::string longest(kLongestDropFileLine, 'x');
    struct {
        const char* why;
        // Rows with a NUL inside a literal give the length explicitly, because a string built from
        // the bare literal would end at that NUL.
        std::string bytes;
        std::string damage;
    } const kCases[] = {
        {"lines a host writes", "JOHN SMITH\r\n2400\r\n\tTABBED\r\n", ""},
        {"LF and CR line ends", "JOHN\nSMITH\rX", ""},
        {"a final Ctrl-Z", "JOHN SMITH\r\n\x1a", ""},
        {"what follows Ctrl-Z is no longer the file", std::string("JOHN\r\n\x1a\x00\x01", 9), ""},
        {"PC characters", "J\x94RG M\x81LLER\r\n", ""},
        {"a line of 1024 bytes", longest + "\r\n", ""},
        {"empty", "", "the file is empty"},
        {"NUL-filled", std::string(512, '\0'), "line 1 holds the control byte 0x00 at column 1"},
        {"a NUL inside a line", std::string("JOHN\r\nSM\0TH\r\n", 12), "line 2 holds the control byte 0x00 at column 3"},
        {"an escape sequence", "JOHN\r\n\x1b[2J\r\n", "line 2 holds the control byte 0x1B at column 1"},
        {"a line of 1025 bytes", "JOHN\r\n" + longest + "x\r\n", "line 2 is longer than 1024 bytes"},
        {"one long line without an end", std::string(1 << 20, 'A'), "line 1 is longer than 1024 bytes"},
    };
    for (const auto& c : kCases) EXPECT_EQ(text_drop_file_damage(c.bytes), c.damage) << c.why;
}

TEST(DropCheck, CallerNameNeedsMoreThanBlanksAndNoControlByte) {
    struct {
        std::string name;
        bool is_name;
    } const kCases[] = {
        {"JOHN SMITH", true}, {" J ", true}, {"J\x94RG", true}, {"", false},
        {"    ", false},      {"JO\tHN", false}, {std::string("JO\0HN", 5), false},
    };
    // A tab passes in a drop file but not in a name. Blanks around a name do no harm as long as
    // something else is there.
    for (const auto& c : kCases) EXPECT_EQ(is_caller_name(c.name), c.is_name) << "[" << c.name << "]";
}

}  // namespace
}  // namespace varnelle
