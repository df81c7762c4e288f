// Symbolic links and special files in the node directory: a linked drop file, work file or
// visit log never has the file it names written, and a drop file or configuration file that
// is a FIFO, a device, a directory or larger than 64 KiB is refused at start-up (status 2)
// at once, naming it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "board/board_door.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;

namespace {

std::string text_of(const std::string& path) {
    const auto bytes = vb::read_bytes(path);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

vb::Board one_conference() {
    vb::Board b = vb::caller_board();
    b.conferences = {vb::Conference{.name = "General", .messages = vb::numbered_messages(3)}};
    return b;
}

// A written board whose node directory a test changes before the door starts.
struct Node {
    vb::BoardPaths paths;
    std::string elsewhere;  // a directory outside the node directory
};

Node written_board(const std::string& tag) {
    Node n;
    const std::string root = e2e::make_temp_dir(tag);
    n.paths = vb::write_board(root + "/board", one_conference());
    n.elsewhere = root + "/elsewhere";
    fs::create_directories(n.elsewhere);
    return n;
}

e2e::DoorOptions door_options(const Node& n) {
    e2e::DoorOptions o;
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {n.paths.config};
    o.cwd = n.paths.node_dir;
    o.env = n.paths.env;
    o.link = e2e::CallerLink::kSocketPair;
    o.stderr_path = n.elsewhere + "/stderr.txt";
    return o;
}

// `name` in the node directory becomes a link to a file of `bytes` outside it.
std::string link_out(const Node& n, const std::string& name, const std::string& bytes) {
    const std::string target = n.elsewhere + "/" + name;
    e2e::write_file(target, bytes);
    fs::remove(n.paths.node_dir + "/" + name);
    fs::create_symlink(target, n.paths.node_dir + "/" + name);
    return target;
}

struct LinkCase {
    const char* name;     // the file in the node directory that is a link
    bool from_drop_file;  // the target starts as the board's drop file
    int status;
    const char* told;  // in the diagnostics ("" for nothing)
};

const LinkCase kLinkCases[] = {
    // read through, and written back by replacing the link itself
    {"HALVIC.SYS", true, 0, ""},
    // the scan refuses to write its thread work file through it: an error report
    {"THREADS.MB1", false, 1, "THREADS.MB1"},
    // the log is not written through it; the diagnostics still reach standard error
    {"VARNELLE.LOG", false, 0,
     "VARNELLE.LOG: a symbolic link, which the door writes no file through"},
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkedNodeFile : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkedNodeFile, NeverHasItsTargetWritten) {
    const LinkCase& c = GetParam();
    const Node n = written_board("node-links");
    const std::string bytes =
        c.from_drop_file ? text_of(n.paths.drop_file) : "the target's own bytes\r\n";
    const std::string target = link_out(n, c.name, bytes);
    const auto target_mtime = fs::last_write_time(target);
    {
        e2e::DoorProcess door(door_options(n));
        if (c.status == 0) {
            ASSERT_TRUE(door.wait_console_text("Next Conf:", 15, 23)) << door.console().text();
            door.send_caller("Q");
        }
        EXPECT_EQ(door.wait_exit(20), c.status) << door.console().text();
    }
    EXPECT_EQ(text_of(target), bytes) << "the link's target was written";
    EXPECT_EQ(fs::last_write_time(target), target_mtime);
    const std::string told = text_of(n.elsewhere + "/stderr.txt");
    if (*c.told != '\0') {
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
    }
    if (c.from_drop_file) {
        // the drop file written back is a file of its own where the link was
        EXPECT_FALSE(fs::is_symlink(n.paths.node_dir + "/" + c.name));
        EXPECT_TRUE(fs::is_regular_file(n.paths.node_dir + "/" + c.name));
        EXPECT_NE(text_of(n.paths.node_dir + "/" + c.name).find("John Doe"), std::string::npos);
    }
}

std::string case_name(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(NodeFiles, LinkedNodeFile, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& p) {
                             return case_name(p.param.name);
                         });

enum class Shape { kFifo, kDevZero, kDirectory, kTooLarge };

// Puts a file of `shape` at `path` (a link to /dev/zero for the device).
void make_special(const std::string& path, Shape shape) {
    fs::remove(path);
    switch (shape) {
        case Shape::kFifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Shape::kDevZero:
            fs::create_symlink("/dev/zero", path);
            break;
        case Shape::kDirectory:
            fs::create_directory(path);
            break;
        case Shape::kTooLarge: {
            std::string lines;
            while (lines.size() <= 64 * 1024)
                lines += "A line that any host could have written\r\n";
            e2e::write_file(path, lines);
            break;
        }
    }
}

struct SpecialCase {
    const char* what;
    bool config;  // the configuration file, else the drop file
    Shape shape;
    const char* reason;
};

const SpecialCase kSpecialCases[] = {
    {"FIFO drop file", false, Shape::kFifo, "HALVIC.SYS): refused: a FIFO, not a regular file"},
    {"dev zero drop file", false, Shape::kDevZero,
     "HALVIC.SYS): refused: a character device, not a regular file"},
    {"directory drop file", false, Shape::kDirectory,
     "HALVIC.SYS): refused: a directory, not a regular file"},
    {"drop file over 64 KiB", false, Shape::kTooLarge,
     "HALVIC.SYS): refused: the file is larger than 65536 bytes"},
    {"FIFO configuration file", true, Shape::kFifo, "VARNELLE.CFG: a FIFO, not a regular file"},
    {"dev zero configuration file", true, Shape::kDevZero,
     "VARNELLE.CFG: a character device, not a regular file"},
    {"directory configuration file", true, Shape::kDirectory,
     "VARNELLE.CFG: a directory, not a regular file"},
    {"configuration file over 64 KiB", true, Shape::kTooLarge,
     "VARNELLE.CFG: larger than 65536 bytes"},
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.what; }

class SpecialStartUpFile : public ::testing::TestWithParam<SpecialCase> {};

// A drop file or configuration file that is no regular file of at most 64 KiB ends the
// start-up at once: the door neither waits on a FIFO nor reads a device, says which file and
// why, sends the caller nothing and ends with status 2. (A door that hangs fails here by the
// bounded waits.)
TEST_P(SpecialStartUpFile, IsRefusedAtOnceWithStatusTwo) {
    const SpecialCase& c = GetParam();
    const Node n = written_board("node-special");
    const std::string path = c.config ? n.paths.config : n.paths.drop_file;
    make_special(path, c.shape);
    const std::string screen =
        c.config ? "Error reading the configuration file!" : "Error reading System File!!";
    std::optional<int> status;
    std::string sent;
    const auto started = std::chrono::steady_clock::now();
    {
        e2e::DoorProcess door(door_options(n));
        EXPECT_TRUE(door.wait_console_text(screen, 15)) << door.console().text();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::cout << c.what << ": refused on the console " << took.count()
                  << " s after the start\n";
        status = door.wait_exit(30);
        sent = door.caller_bytes();
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(sent, "") << "nothing reaches the caller";
    const std::string told = text_of(n.elsewhere + "/stderr.txt");
    EXPECT_NE(told.find(c.reason), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(n.paths.node_dir + "/PORTICO.ERR"));
    if (c.shape == Shape::kFifo) {
        struct stat st{};
        EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO stays";
    }
}

INSTANTIATE_TEST_SUITE_P(NodeFiles, SpecialStartUpFile, ::testing::ValuesIn(kSpecialCases),
                         [](const ::testing::TestParamInfo<SpecialCase>& p) {
                             return case_name(p.param.what);
                         });

// The PCBOARD.SYS that a USERS.SYS reader reads beside it is held to the same rule: a FIFO
// there is refused at once with status 2, naming it.
TEST(NodeFiles, AFifoBesideTheDropFileIsRefusedAtOnce) {
    const std::string dir = e2e::make_temp_dir("node-fifo-beside");
    e2e::write_file(dir + "/USERS.SYS", std::string(300, 'U'));
    ASSERT_EQ(::mkfifo((dir + "/PCBOARD.SYS").c_str(), 0600), 0);
    e2e::write_file(dir + "/door.cfg", "" + dir + "/USERS.SYS\r\nTest Board\r\nSam\r\nSysop\r\n" + dir + "\r\n");
    e2e::DoorOptions o;
    o.program = e2e::binary_dir() + "/varnelle";
    o.args = {dir + "/door.cfg"};
    o.cwd = dir;
    o.stderr_path = dir + "/stderr.txt";
    std::optional<int> status;
    {
        e2e::DoorProcess door(o);
        EXPECT_TRUE(door.wait_console_text("Error reading System File!!", 15)) << door.console().text();
        status = door.wait_exit(30);
        EXPECT_EQ(door.caller_bytes(), "");
    }
    EXPECT_EQ(status, 2);
    const std::string told = text_of(dir + "/stderr.txt");
    EXPECT_NE(told.find("USERS.SYS): refused: "), std::string::npos) << told;
    EXPECT_NE(told.find(dir + "/PCBOARD.SYS): a FIFO, not a regular file"), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(dir + "/PORTICO.ERR"));
}

}  // namespace
