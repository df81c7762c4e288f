// Record files: creation, positioned records, reads past the end, drop-file blocks and the
// little-endian field helpers.
#include "platform/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "error_code_of.h"
#include "platform/door_error.h"
#include "platform/fd_io.h"
#include "platform/text_file.h"
#include "temp_dir.h"

namespace varnelle {
namespace {

// Takes the length from the view, so NUL bytes inside a std::string argument are kept.
std::vector<std::byte> bytes(std::string_view s) {
    std::vector<std::byte> out;
    for (char c : s) out.push_back(static_cast<std::byte>(c));
    return out;
}

std::string text(std::span<const std::byte> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

using testing::error_code_of;

TEST(RecordFile, CreatesMissingFileAndWritesRecordsInPlace) {
    testing::TempDir dir;
    RecordFile f(dir / "USERS.SPM", 4);
    EXPECT_TRUE(std::filesystem::exists(dir / "USERS.SPM"));
    EXPECT_EQ(f.size_bytes(), 0);

    // Records count from 1: record 2 of length 4 starts at offset (2 - 1) * 4 = 4, so writing it
    // first leaves a gap that record 1 then fills.
    f.write(2, bytes("BBBB"));
    f.write(1, bytes("AAAA"));
    f.write(2, bytes("CCCC"));
    EXPECT_EQ(dir.read("USERS.SPM"), "AAAACCCC");
    EXPECT_EQ(text(f.read(2)), "CCCC");
    EXPECT_EQ(f.record_count(), 2);
}

TEST(RecordFile, ReadsPastTheEndAreInputPastEnd) {
    testing::TempDir dir;
    dir.write("MCONF.DAT", "0123456789");  // two whole records of 4 and two bytes more
    RecordFile f(dir / "MCONF.DAT", 4);
    EXPECT_EQ(text(f.read(2)), "4567");
    // 10 / 4 = 2: the two odd bytes at the end do not count as a record.
    EXPECT_EQ(f.record_count(), 2);
    // Record 3 starts at offset 8 and finds two of its four bytes, which is still an error, not a
    // short read. Numbers below 1 get a code of their own.
    struct {
        std::int64_t number;
        int code;
    } const kCases[] = {{3, 62} /* partly past */, {9, 62} /* wholly past */, {0, 63}, {-1, 63}};
    for (const auto& c : kCases) EXPECT_EQ(error_code_of([&] { f.read(c.number); }), c.code) << c.number;
}

// A field write changes its bytes alone: what another writer put into the rest of the record
// after this one opened the file stays.
TEST(RecordFile, FieldWriteKeepsTheRestOfTheRecord) {
    testing::TempDir dir;
    dir.write("USERS.SPM", "AAAAAAAABBBBBBBB");
    RecordFile f(dir / "USERS.SPM", 8);
    dir.write("USERS.SPM", "AAAAAAAABBBBhost");  // the host changes record 2 meanwhile
    // The field offset counts from 0: record 2 starts at 8, so offset 1 puts "xy" at bytes 9 and
    // 10, and "host" at 12 survives.
    f.write_field(2, 1, bytes("xy"));
    EXPECT_EQ(dir.read("USERS.SPM"), "AAAAAAAABxyBhost");
    // Offset 6 in a record of 8 leaves room for two bytes; the other two must not spill into
    // record 2.
    f.write_field(1, 6, bytes("zzzz"));  // cut at the record's end
    EXPECT_EQ(dir.read("USERS.SPM"), "AAAAAAzzBxyBhost");
}

TEST(RecordFile, PastEndAndExtendingWithZeroRecords) {
    testing::TempDir dir;
    dir.write("USERS.SPM", "0123456789");  // two records of 4 and half of a third
    RecordFile f(dir / "USERS.SPM", 4);
    // What decides is where a record starts: record 3 starts at 8, inside the 10 bytes, while
    // record 4 starts at 12. So a record that is not past the end may still be too short to read.
    struct {
        std::int64_t number;
        bool past;
    } const kCases[] = {{1, false}, {2, false}, {3, false} /* partly there */, {4, true}, {100, true}};
    for (const auto& c : kCases) EXPECT_EQ(f.past_end(c.number), c.past) << c.number;

    // Grows the file to 5 * 4 = 20 bytes; the half record keeps its "89" and is filled up with
    // zeros.
    f.extend_to(5);
    EXPECT_EQ(dir.read("USERS.SPM"), std::string("0123456789") + std::string(10, '\0'));
    f.extend_to(2);  // never shortens
    EXPECT_EQ(f.size_bytes(), 20);
    EXPECT_FALSE(f.past_end(5));
    // Record 6 would start at 20, exactly the file's size, and that already counts as past the
    // end.
    EXPECT_TRUE(f.past_end(6));
}

TEST(RecordFile, OpenFailuresCarryMappedCodes) {
    testing::TempDir dir;
    // Opening creates a missing file but not a missing directory above it.
    EXPECT_EQ(error_code_of([&] { RecordFile f(dir / "NODIR/FILE.DAT", 4); }), 76);
    std::filesystem::create_directory(dir / "ADIR");
    EXPECT_EQ(error_code_of([&] { RecordFile f(dir / "ADIR", 4); }), 75);
}

TEST(RecordFile, ReadOnlyFileReadsButRefusesWrites) {
    // Permission bits do not hold root back, so the write below would succeed.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes any file";
    testing::TempDir dir;
    dir.write("M0001.HDR", "HDR1");
    ::chmod((dir / "M0001.HDR").c_str(), 0444);
    // Opening must succeed without write permission; the refusal comes only with the first write.
    RecordFile f(dir / "M0001.HDR", 4);
    EXPECT_EQ(text(f.read(1)), "HDR1");
    EXPECT_EQ(error_code_of([&] { f.write(1, bytes("XXXX")); }), 70);
}

TEST(ReadBlockZeroFilled, ShortFileReadsAsZerosAndMissingFileIs53) {
    testing::TempDir dir;
    dir.write("PCBOARD.SYS", "abc");
    // The lower-case name finds the upper-case file, and the three missing bytes come back as
    // zeros.
    const auto block = read_block_zero_filled(dir / "pcboard.sys", 6);
    EXPECT_EQ(text(block), std::string("abc\0\0\0", 6));
    EXPECT_EQ(text(read_block_zero_filled(dir / "PCBOARD.SYS", 2)), "ab");
    // Unlike the RecordFile constructor, these readers report a missing file instead of creating
    // it.
    EXPECT_EQ(error_code_of([&] { read_block_zero_filled(dir / "USERS.SYS", 6); }), 53);
    EXPECT_EQ(error_code_of([&] { read_whole_file(dir / "USERS.SYS"); }), 53);
    EXPECT_EQ(text(read_whole_file(dir / "PCBOARD.SYS")), "abc");
}

// What a read in a child process came to: the DoorError it threw (code 0 for none) with its
// detail, or `blocked` when the child's alarm ended it after 10 seconds.
struct ChildRead {
    bool blocked = false;
    int code = 0;
    std::string detail;
};

// Runs `body` in a child process, so that a read that blocks (a FIFO without a writer) ends
// the child, never the test.
ChildRead read_in_child(const std::function<void()>& body) {
    int out[2];
    if (::pipe(out) != 0) return {.blocked = true, .code = -1, .detail = "no pipe"};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::alarm(10);
        int code = 0;
        std::string detail;
        try {
            body();
        } catch (const DoorError& e) {
            code = e.code;
            detail = e.detail;
        }
        [[maybe_unused]] const ssize_t n = ::write(out[1], detail.data(), detail.size());
        ::_exit(code);
    }
    ::close(out[1]);
    ChildRead r;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        r.detail.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.blocked = WIFSIGNALED(status);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A file read whole (a drop file, the configuration file) is a regular file of at most 64 KiB:
// a FIFO is never waited on, a device never read, and a larger file refused after 64 KiB + 1
// bytes; each is DoorError 54 naming the file.
TEST(ReadWholeFile, RefusesWhatIsNoRegularFileOfAtMost64KiB) {
    testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "FIFO.SYS").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "DIR.SYS").c_str(), 0700), 0);
    dir.write("FULL.SYS", std::string(kLargestWholeFile, 'x'));
    dir.write("OVER.SYS", std::string(kLargestWholeFile + 1, 'x'));
    ASSERT_EQ(::symlink((dir / "FIFO.SYS").c_str(), (dir / "LINK.SYS").c_str()), 0);
    const struct {
        std::string path;
        int code;
        const char* detail;  // after the path and ": "
    } kCases[] = {
        {dir / "FIFO.SYS", 54, "a FIFO, not a regular file"},
        {dir / "LINK.SYS", 54, "a FIFO, not a regular file"},  // what the link names counts
        {dir / "DIR.SYS", 54, "a directory, not a regular file"},
        {"/dev/zero", 54, "a character device, not a regular file"},
        {dir / "OVER.SYS", 54, "larger than 65536 bytes"},
        {dir / "FULL.SYS", 0, ""},
    };
    for (const auto& c : kCases) {
        for (const bool lines : {false, true}) {
            const ChildRead r = read_in_child([&] {
                if (lines) {
                    read_text_lines(c.path);
                } else {
                    read_whole_file(c.path);
                }
            });
            EXPECT_FALSE(r.blocked) << c.path << " held the read up";
            EXPECT_EQ(r.code, c.code) << c.path;
            if (c.code != 0) {
                EXPECT_EQ(r.detail, c.path + ": " + c.detail);
            }
        }
    }
    EXPECT_EQ(read_whole_file(dir / "FULL.SYS").size(), kLargestWholeFile);
    const ChildRead block = read_in_child([&] { read_block_zero_filled(dir / "FIFO.SYS", 128); });
    EXPECT_FALSE(block.blocked);
    EXPECT_EQ(block.code, 54);

    const FileStart start = read_file_start("/dev/zero", 16);
    EXPECT_EQ(start.irregular, "a character device");
    EXPECT_TRUE(start.bytes.empty());
    const FileStart over = read_file_start(dir / "OVER.SYS", 10);
    EXPECT_EQ(over.bytes.size(), 10u);
    EXPECT_TRUE(over.longer);
}

// A file the door writes is never written through a symbolic link; a host file the door reads
// is read through one, and a missing one is made at its own name, never at a link's target.
TEST(RecordFile, ASymbolicLinkIsNeverWrittenThrough) {
    testing::TempDir dir;
    dir.write("elsewhere/TARGET", "TARGbyte");
    ASSERT_EQ(::symlink((dir / "elsewhere/TARGET").c_str(), (dir / "THREADS.MB1").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere/MISSING").c_str(), (dir / "DANGLING").c_str()), 0);
    try {
        RecordFile f(dir / "THREADS.MB1", 4, Links::kRefuse);
        f.write(1, bytes("OOPS"));
        ADD_FAILURE() << "written through the link";
    } catch (const DoorError& e) {
        EXPECT_EQ(e.code, 75);
        EXPECT_EQ(e.detail, dir / "THREADS.MB1" + ": " + kSymlinkRefused);
    }
    for (const Links links : {Links::kRefuse, Links::kFollow})
        EXPECT_EQ(error_code_of([&] { RecordFile f(dir / "DANGLING", 4, links); }), 75);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/MISSING")) << "created through a link";
    EXPECT_EQ(dir.read("elsewhere/TARGET"), "TARGbyte");

    const RecordFile host(dir / "THREADS.MB1", 4);  // a host's file: read where the link leads
    EXPECT_EQ(text(host.read(2)), "byte");
    RecordFile own(dir / "MSGTXT.MB1", 4, Links::kRefuse);
    own.write(1, bytes("mine"));
    EXPECT_EQ(dir.read("MSGTXT.MB1"), "mine");
}

TEST(RecordFields, LittleEndianIntegersAndTextFields) {
    // The explicit length of 16 keeps the NUL after NAME and the "xyz" behind it; a plain literal
    // would end at the NUL.
    std::vector<std::byte> rec = bytes(std::string("\x34\x12\xFE\xFF\x78\x56\x34\x92NAME\0xyz", 16));
    EXPECT_EQ(get_u16(rec, 0), 0x1234);
    // FE FF is 0xFFFE, which is -2 when read as signed.
    EXPECT_EQ(get_i16(rec, 2), -2);
    EXPECT_EQ(get_u32(rec, 4), 0x92345678u);
    EXPECT_EQ(get_i32(rec, 4), static_cast<std::int32_t>(0x92345678u));
    // Text ends at the first NUL, so the leftover "xyz" in the field is not returned.
    EXPECT_EQ(get_text(rec, 8, 8), "NAME");
    EXPECT_EQ(get_text(rec, 8, 3), "NAM");  // a full field has no NUL

    put_u16(rec, 0, 0xBEEF);
    put_u32(rec, 4, 0x01020304);
    EXPECT_EQ(get_u16(rec, 0), 0xBEEF);
    EXPECT_EQ(text(std::span(rec).subspan(4, 4)), "\x04\x03\x02\x01");

    put_text(rec, 8, 8, "AB");
    // The whole field is padded, by default with NULs, so nothing of "NAME" or "xyz" remains.
    EXPECT_EQ(text(std::span(rec).subspan(8, 8)), std::string("AB\0\0\0\0\0\0", 8));
    put_text(rec, 8, 8, "LONGER THAN EIGHT", ' ');
    EXPECT_EQ(text(std::span(rec).subspan(8, 8)), "LONGER T");
    // Only the four bytes of this field change; "ER T" is left from the longer text before.
    put_text(rec, 8, 4, "AB", ' ');
    EXPECT_EQ(text(std::span(rec).subspan(8, 8)), "AB  ER T");
}

}  // namespace
}  // namespace varnelle
