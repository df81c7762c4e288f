// Text files: line splitting, CR LF writing, appending, and the atomic replacement that
// leaves the old file whole when anything fails.
#include "platform/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "error_code_of.h"
#include "platform/door_error.h"
#include "platform/fd_io.h"
#include "platform/record_file.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

using Lines = std::vector<std::string>;

using testing::error_code_of;

mode_t mode_of(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Names in the directory other than the ones a test made: temp files left behind.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(SplitTextLines, AnyLineEndAndCtrlZ) {
    struct {
        std::string bytes;
        Lines lines;
    } const kCases[] = {
        {"", {}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\ntwo", {"one", "two"}},  // a last line without its end counts
        {"one\rtwo\r", {"one", "two"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
        {"  blanks kept  \r\n", {"  blanks kept  "}},
        {"one\r\ntwo\x1a three\r\n", {"one", "two"}},
        {"\x1aignored", {}},
        {"a,\"b\"\r\n", {"a,\"b\""}},
    };
    for (const auto& c : kCases) EXPECT_EQ(split_text_lines(c.bytes), c.lines) << c.bytes;
}

TEST(TextFile, ReadsWritesAndAppends) {
    testing::TempDir dir;
    EXPECT_EQ(error_code_of([&] { read_text_lines(dir / "DOOR.SYS"); }), 53);

    write_text_lines(dir / "DOOR.SYS", {"COM1:", "", "JOHN DOE"});
    EXPECT_EQ(dir.read("DOOR.SYS"), "COM1:\r\n\r\nJOHN DOE\r\n");
    EXPECT_EQ(read_text_lines(dir / "door.sys"), (Lines{"COM1:", "", "JOHN DOE"}));

    append_text_line(dir / "PORTICO.ERR", "first");
    append_text_line(dir / "PORTICO.ERR", "second");
    EXPECT_EQ(dir.read("PORTICO.ERR"), "first\r\nsecond\r\n");
    EXPECT_EQ(error_code_of([&] { append_text_line(dir / "NODIR/PORTICO.ERR", "x"); }), 76);
}

TEST(ReplaceFileAtomic, KeepsPermissionsAndBytesTheDoorDoesNotOwn) {
    testing::TempDir dir;
    dir.write("PCBOARD.SYS", std::string(144, 'h'));
    ::chmod((dir / "PCBOARD.SYS").c_str(), 0640);

    auto contents = read_whole_file(dir / "PCBOARD.SYS");
    put_text(contents, 10, 5, "DOOR!", ' ');
    replace_file_atomic(dir / "PCBOARD.SYS", contents);

    const std::string after = dir.read("PCBOARD.SYS");
    EXPECT_EQ(after.size(), 144u);
    EXPECT_EQ(after.substr(8, 9), "hhDOOR!hh");
    EXPECT_EQ(mode_of(dir / "PCBOARD.SYS"), 0640u);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"PCBOARD.SYS"}));
}

// A symbolic link in the file's place is replaced itself: the file it names elsewhere keeps
// every byte, and the new file takes that file's mode.
TEST(ReplaceFileAtomic, NewFileGetsUmaskModeAndALinkIsReplacedNotItsTarget) {
    testing::TempDir dir;
    const mode_t old_mask = ::umask(022);
    replace_file_atomic(dir / "NEW.SYS", std::string_view("new"));
    ::umask(old_mask);
    EXPECT_EQ(dir.read("NEW.SYS"), "new");
    EXPECT_EQ(mode_of(dir / "NEW.SYS"), 0644u);

    dir.write("elsewhere/TARGET.SYS", "the target's bytes\r\n");
    ::chmod((dir / "elsewhere/TARGET.SYS").c_str(), 0640);
    std::filesystem::create_symlink(dir / "elsewhere/TARGET.SYS", dir / "LINK.SYS");
    replace_file_atomic(dir / "LINK.SYS", std::string_view("written back"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "LINK.SYS"));
    EXPECT_EQ(dir.read("LINK.SYS"), "written back");
    EXPECT_EQ(mode_of(dir / "LINK.SYS"), 0640u);
    EXPECT_EQ(dir.read("elsewhere/TARGET.SYS"), "the target's bytes\r\n");
    EXPECT_EQ(entries(dir / "elsewhere"), (std::vector<std::string>{"TARGET.SYS"}));
}

// The error log is appended to only as a file of its own: a link in its place, to a file or
// to nothing, is refused and what it names stays as it was.
TEST(TextFile, AppendNeverWritesThroughALink) {
    testing::TempDir dir;
    dir.write("elsewhere/TARGET", "kept");
    std::filesystem::create_symlink(dir / "elsewhere/TARGET", dir / "PORTICO.ERR");
    std::filesystem::create_symlink(dir / "elsewhere/NONE", dir / "OTHER.ERR");
    for (const char* name : {"PORTICO.ERR", "OTHER.ERR"}) {
        try {
            append_text_line(dir / name, "an error line");
            ADD_FAILURE() << name << " written through its link";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, 75);
            EXPECT_EQ(e.detail, dir / name + ": " + kSymlinkRefused);
        }
    }
    EXPECT_EQ(dir.read("elsewhere/TARGET"), "kept");
    EXPECT_EQ(entries(dir / "elsewhere"), (std::vector<std::string>{"TARGET"}));
}

TEST(ReplaceFileAtomic, FailedWriteLeavesOldFileWholeAndNoTempFile) {
    testing::TempDir dir;
    dir.write("DOOR.SYS", "old contents\r\n");
    // a file-size limit makes the write fail halfway, as a full disk would, also for root
    struct rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int code = error_code_of([&] { replace_file_atomic(dir / "DOOR.SYS", std::string(10000, 'x')); });
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(code, 61);
    EXPECT_EQ(dir.read("DOOR.SYS"), "old contents\r\n");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"DOOR.SYS"}));
}

TEST(ReplaceFileAtomic, UnwritableDirectoryLeavesOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    testing::TempDir dir;
    dir.write("HOST/DOOR.SYS", "old");
    ::chmod((dir / "HOST").c_str(), 0555);
    const int code = error_code_of([&] { replace_file_atomic(dir / "HOST/DOOR.SYS", std::string_view("new")); });
    ::chmod((dir / "HOST").c_str(), 0755);
    EXPECT_EQ(code, 70);
    EXPECT_EQ(dir.read("HOST/DOOR.SYS"), "old");
    EXPECT_EQ(entries(dir / "HOST"), (std::vector<std::string>{"DOOR.SYS"}));
}

// A killed writer's temporary is removed by the next door; one whose writer still holds it,
// and files that are not the door's temporaries, stay.
TEST(ReplaceFileAtomic, StaleTemporariesGoAndHeldOnesStay) {
    testing::TempDir dir;
    dir.write("DOOR.SYS", "old\r\n");
    struct {
        const char* name;
        bool held;  // a writer has it open and locked
        bool stays;
    } const kCases[] = {
        {".DOOR.SYS.varnelle-a1B2c3", false, false},  // its writer was killed
        {".PCBOARD.SYS.varnelle-x9Y8z7", false, false},
        {".DOOR.SYS.varnelle-Q4w5E6", true, true},     // its writer is at work
        {".DOOR.SYS.abcdef", false, true},             // not the door's
        {"DOOR.SYS.varnelle-abcdef", false, true},
        {".DOOR.SYS.varnelle-toolong", false, true},
    };
    std::vector<int> held;
    for (const auto& c : kCases) {
        dir.write(c.name, "half a drop file");
        if (c.held) {
            const int fd = ::open((dir / c.name).c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(::flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
    }
    ASSERT_EQ(::symlink("DOOR.SYS", (dir / ".DOOR.SYS.varnelle-link00").c_str()), 0);

    remove_stale_temporaries(dir / "DOOR.SYS");
    for (const auto& c : kCases) EXPECT_EQ(std::filesystem::exists(dir / c.name), c.stays) << c.name;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".DOOR.SYS.varnelle-link00")) << "a link is never followed";
    EXPECT_EQ(dir.read("DOOR.SYS"), "old\r\n");

    // a replacement sweeps too; the writer that let go leaves its temporary to the next one
    for (int fd : held) ::close(fd);
    replace_file_atomic(dir / "DOOR.SYS", std::string_view("new\r\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".DOOR.SYS.varnelle-Q4w5E6"));
    EXPECT_EQ(dir.read("DOOR.SYS"), "new\r\n");
}

}  // namespace
}  // namespace varnelle
