// Record files: creation, positioned records, reads past the end, drop-file blocks and the
// little-endian field helpers.
#include "platform/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/door_error.h"
#include "temp_dir.h"
#include "error_code_of.h"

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
