// The scan: name and subject fitting, who sees private and deleted messages, the list lines
// it writes and the thread index it builds.
#include "browser/scan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "browser_fixture.h"
#include "platform/door_error.h"

namespace varnelle {
namespace {

using testing::BoardFixture;
using testing::file_bytes;
using testing::HeaderSpec;

// Names are cut to 14 characters and padded to 16, subjects cut and padded to 28. The 15-letter
// case shows the difference: the name loses its O, while the subject keeps it and gets 13 blanks.
TEST(Fitting, NamesAndSubjects) {
    const struct { std::string in; std::string name; std::string subject; } kCases[] = {
        {"", std::string(16, ' '), std::string(28, ' ')},
        {"Bob", "Bob" + std::string(13, ' '), "Bob" + std::string(25, ' ')},
        {"ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN  ", "ABCDEFGHIJKLMN" + std::string(14, ' ')},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMN  ", "ABCDEFGHIJKLMNO" + std::string(13, ' ')},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMN  ", "ABCDEFGHIJKLMNOP" + std::string(12, ' ')},
        {std::string(40, 'x'), std::string(14, 'x') + "  ", std::string(28, 'x')},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(fit_name(c.in), c.name) << c.in;
        EXPECT_EQ(fit_subject(c.in), c.subject) << c.in;
    }
}

// A key takes at most 40 characters of the subject and fills up with blanks to 41: "Hello" gets
// 36. A trailing blank in the subject is therefore lost in the padding, and subjects that differ
// only after the 40th character share a key. Letter case counts, unlike in message_visible.
TEST(ThreadKey, CutToFortyAndPaddedToFortyOne) {
    EXPECT_EQ(thread_key("Hello"), "Hello" + std::string(36, ' '));
    EXPECT_EQ(thread_key("Hello "), thread_key("Hello"));
    EXPECT_EQ(thread_key(std::string(40, 'a')), std::string(40, 'a') + " ");
    EXPECT_EQ(thread_key(std::string(40, 'a') + "bcd"), thread_key(std::string(40, 'a') + "xyz"));
    EXPECT_NE(thread_key("Hello"), thread_key("hello"));
}

TEST(Visibility, PrivateAndDeletedMessages) {
    const Viewer john{.user_name = "JOHN DOE", .alias = "", .security_level = 10, .sysop_level = 100};
    const Viewer jd{.user_name = "JANE ROE", .alias = "Jd", .security_level = 10, .sysop_level = 100};
    // This level just equals the threshold, so reaching it is enough to see everything listed
    // below.
    const Viewer sysop{.user_name = "SAM SYSOP", .alias = "", .security_level = 100, .sysop_level = 100};
    constexpr std::uint8_t kPriv = kFlagPrivate, kDel = kFlagDeleted;
    // A private message needs the viewer's name or alias in from or to. The deleted bit is the
    // stronger one: john cannot see even his own message once it is set. The row with both names
    // empty keeps an unset alias from counting as a match.
    const struct { const Viewer* who; std::uint8_t flags; const char* from; const char* to; bool seen; } kCases[] = {
        {&john, 0, "Anyone", "All", true},
        {&john, kPriv, "Anyone", "All", false},
        {&john, kPriv, "john doe", "All", true},         // letter case aside
        {&john, kPriv, "Anyone", "John Doe   ", true},   // the header's trailing blanks
        {&john, kPriv, "Anyone", " John Doe", false},    // leading blanks count
        {&john, kPriv, "Anyone", "John Do", false},
        {&jd, kPriv, "JD", "All", true},                  // from = alias
        {&jd, kPriv, "Anyone", "jd", true},               // to = alias
        {&john, kPriv, "", "", false},                    // no alias matches nobody's name
        {&sysop, kPriv, "Anyone", "All", true},
        {&john, kDel, "John Doe", "All", false},          // deleted: sysop level only
        {&sysop, kDel, "Anyone", "All", true},
        {&john, kPriv | kDel, "John Doe", "John Doe", false},
        {&sysop, kPriv | kDel, "Anyone", "All", true},
    };
    // The flags are cast to int because a uint8_t would be streamed as a character.
    for (const auto& c : kCases)
        EXPECT_EQ(message_visible(*c.who, c.flags, c.from, c.to), c.seen)
            << c.who->user_name << " flags " << int(c.flags) << " " << c.from << " -> " << c.to;
}

// The record is 80 bytes: four 16-bit fields at 0, 2, 4 and 6, a 32-bit message number at 8, and
// from 12 the text, with 8 characters for the date, 16 for each name and 28 for the subject.
TEST(ListLineCodec, KeepsTheLayoutAndLargeRecordNumbers) {
    ListLine line;
    line.private_flag = 1;
    line.attached = 1;
    line.header_record = 7;
    line.message_number = 42;
    std::memcpy(line.date.data(), "01-02-96", 8);
    line.from = fit_name("From");
    line.to = fit_name("To");
    line.subject = fit_subject("Subject");
    std::vector<std::byte> rec(kListLineLength);
    encode_list_line(line, rec);
    EXPECT_EQ(get_i16(rec, 0), 1);
    EXPECT_EQ(get_i16(rec, 2), 0);
    EXPECT_EQ(get_i16(rec, 4), 1);
    EXPECT_EQ(get_i16(rec, 6), 7);
    EXPECT_EQ(get_i32(rec, 8), 42);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data()) + 12, 68),
              "01-02-96" + fit_name("From") + fit_name("To") + fit_subject("Subject"));

    // These values stand on both sides of the signed and unsigned 16-bit limits. A number such as
    // 65536 does not fit the two bytes at offset 6, so its upper part has to share the record with
    // other fields, and the flags must still come back unchanged.
    for (std::int32_t n : {1, 32767, 32768, 65535, 65536, 1000000, 0x7FFFFFFF}) {
        line.header_record = n;
        line.deleted = n % 2;
        encode_list_line(line, rec);
        const ListLine back = decode_list_line(rec);
        EXPECT_EQ(back.header_record, n);
        EXPECT_EQ(back.private_flag, 1);
        EXPECT_EQ(back.deleted, n % 2);
    }
}

class Scan : public BoardFixture {
protected:
    // lines() and threads() open these same output names, so a change here must be made there too.
    // Another run replaces the list, so read lines() before scanning again.
    ScanResult run(const Viewer& v) {
        return scan_files(mwork("M0007.HDR"), "M0007.MB1", "THREADS.MB1", v);
    }
    std::vector<ListLine> lines() {
        std::vector<ListLine> out;
        RecordFile f("M0007.MB1", kListLineLength);
        for (std::int64_t k = 1; k <= f.record_count(); ++k) out.push_back(decode_list_line(f.read(k)));
        return out;
    }
    // The count comes from ScanResult because the thread file may hold older records past it. Each
    // record is a 41-character key followed by a 16-bit message count.
    std::vector<std::pair<std::string, int>> threads(std::int64_t count) {
        std::vector<std::pair<std::string, int>> out;
        RecordFile f("THREADS.MB1", kThreadRecordLength);
        for (std::int64_t r = 1; r <= count; ++r) {
            const auto rec = f.read(r);
            out.emplace_back(std::string(reinterpret_cast<const char*>(rec.data()), 41), get_i16(rec, 41));
        }
        return out;
    }
    const Viewer caller_{.user_name = "JOHN DOE", .alias = "", .security_level = 10, .sysop_level = 100};
    const Viewer sysop_{.user_name = "SAM SYSOP", .alias = "", .security_level = 100, .sysop_level = 100};
};

// Hidden messages sit between the visible ones and at the end, so a gap or a tail of unused
// records would show. JOHN DOE gets headers 1, 4 and 6; 4 is private but addressed to him.
TEST_F(Scan, ListsTheVisibleMessagesInHeaderOrderWithoutGaps) {
    write_headers("0007", {
        {.from = "Ann", .to = "All", .subject = "One", .number = 10},
        {.from = "Ann", .to = "Bob", .subject = "Two", .number = 11, .flags = kFlagPrivate},
        {.from = "Ann", .to = "All", .subject = "Three", .number = 12, .flags = kFlagDeleted},
        {.from = "Ann", .to = "JOHN DOE", .subject = "Four", .attached = "FILE.ZIP", .date = "03-04",
         .number = 13, .flags = kFlagPrivate},
        {.from = "Ann", .to = "Bob", .subject = "Five", .number = 14, .flags = kFlagPrivate | kFlagDeleted},
        {.from = "Ann", .to = "All", .subject = "Six", .number = 20},
        {.from = "Ann", .to = "Bob", .subject = "Seven", .number = 21, .flags = kFlagPrivate},
        {.from = "Ann", .to = "Bob", .subject = "Eight", .number = 22, .flags = kFlagPrivate},
        {.from = "Ann", .to = "Bob", .subject = "Nine", .number = 23, .flags = kFlagPrivate},
        {.from = "Ann", .to = "Bob", .subject = "Ten", .number = 24, .flags = kFlagPrivate},
    });
    const ScanResult r = run(caller_);
    EXPECT_EQ(r.listed, 3);
    EXPECT_EQ(file_bytes("M0007.MB1").size(), 240u);
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    // The record is the position in the header file, not in the list: the second line points to
    // header 4, whose message number is 13.
    const struct { std::int32_t record, number; int priv, del, att; } kExpected[] = {
        {1, 10, 0, 0, 0}, {4, 13, 1, 0, 1}, {6, 20, 0, 0, 0}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(got[k].header_record, kExpected[k].record) << k;
        EXPECT_EQ(got[k].message_number, kExpected[k].number) << k;
        EXPECT_EQ(got[k].private_flag, kExpected[k].priv) << k;
        EXPECT_EQ(got[k].deleted, kExpected[k].del) << k;
        EXPECT_EQ(got[k].attached, kExpected[k].att) << k;
    }
    EXPECT_EQ(std::string(got[0].date.data(), 8), "01-02-96");
    // a shorter date keeps its NUL and the bytes after it within the eight
    EXPECT_EQ(std::string(got[1].date.data(), 8), std::string("03-04\0\0\0", 8));

    // at sysop level every message is listed, deleted ones marked
    EXPECT_EQ(run(sysop_).listed, 10);
    const auto all = lines();
    EXPECT_EQ(all[2].deleted, 1);
    EXPECT_EQ(all[4].deleted, 1);
    EXPECT_EQ(all[4].private_flag, 1);
}

// Seven visible messages fall into four threads. Headers 1, 2 and 7 join because the trailing
// blank is lost in the key, and 5 and 6 agree in their first 40 characters. The hidden message
// adds neither a line nor a thread.
TEST_F(Scan, GroupsThreadsByExactSubject) {
    const std::string fifty(50, 's');
    write_headers("0007", {
        {.from = "A", .subject = "Hello", .number = 1},
        {.from = "A", .subject = "Hello", .number = 2},
        {.from = "A", .subject = "hello", .number = 3},
        {.from = "A", .subject = "Re: Hello", .number = 4},
        {.from = "A", .subject = fifty, .number = 5},
        {.from = "A", .subject = fifty.substr(0, 40) + "different tail", .number = 6},
        {.from = "A", .subject = "Hello ", .number = 7},
        {.from = "A", .to = "Bob", .subject = "Hidden", .number = 8, .flags = kFlagPrivate},
    });
    const ScanResult r = run(caller_);
    EXPECT_EQ(r.listed, 7);
    ASSERT_EQ(r.threads, 4);
    const auto got = threads(r.threads);
    // Threads stand in the order in which their subjects first appear, not sorted by key or by
    // size.
    const std::pair<std::string, int> kExpected[] = {
        {thread_key("Hello"), 3},
        {thread_key("hello"), 1},
        {thread_key("Re: Hello"), 1},
        {std::string(40, 's') + " ", 2},
    };
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], kExpected[i]) << i;
}

TEST_F(Scan, RescanReplacesTheListAndLeavesOldThreadRecordsUnread) {
    write_headers("0007", {{.from = "A", .subject = "a", .number = 1}, {.from = "A", .subject = "b", .number = 2},
                           {.from = "A", .subject = "c", .number = 3}});
    EXPECT_EQ(run(caller_).threads, 3);
    std::filesystem::remove(mwork("M0007.HDR"));
    write_headers("0007", {{.from = "A", .subject = "z", .number = 9}});
    const ScanResult r = run(caller_);
    EXPECT_EQ(r.listed, 1);
    EXPECT_EQ(r.threads, 1);
    EXPECT_EQ(file_bytes("M0007.MB1").size(), 80u);
    // Record 1 now holds the new key while 2 and 3 remain from the first scan, so
    // ScanResult.threads, not the file's length, tells how many records count.
    EXPECT_EQ(threads(1)[0].first, thread_key("z"));
    EXPECT_EQ(file_bytes("THREADS.MB1").size(), 3 * kThreadRecordLength);  // neither removed nor cut
}

TEST_F(Scan, AHeaderTextWithoutItsNulIsTakenToItsWidthAndTheScanGoesOn) {
    write_headers("0007", {{.from = "A", .subject = "fine", .number = 1}});
    {
        RecordFile f(mwork("M0007.HDR"), kHeaderRecordLength);
        auto rec = testing::header_bytes({.from = "B", .subject = "x", .number = 2});
        // Filling the subject field overwrites its NUL, so the scan has to stop at the field's
        // width instead of running into the bytes behind it.
        std::memset(rec.data() + kHdrSubject, 'S', kNameWidth);
        f.write(2, rec);
        f.write(3, testing::header_bytes({.from = "C", .subject = "after", .number = 3}));
    }
    const ScanResult r = run(caller_);
    EXPECT_EQ(r.listed, 3);
    EXPECT_EQ(r.unterminated, 1);
    EXPECT_EQ(r.first_unterminated, 2);
    EXPECT_EQ(lines()[1].subject, std::string(28, 'S'));
    EXPECT_EQ(threads(r.threads)[1].first, std::string(40, 'S') + " ");
}

TEST_F(Scan, TextOffsetsOutsideTheTextFileDoNotMatter) {
    auto rec = testing::header_bytes({.from = "A", .subject = "far", .number = 1});
    // Offset plus length gives 0xFFFFFFEF, past the signed 32-bit range. The message is listed all
    // the same, so the scan does not judge a header by where its text lies.
    put_u32(rec, kHdrTextOffset, 0x7FFFFFF0);
    put_u32(rec, kHdrTextLength, 0x7FFFFFFF);
    {
        RecordFile f(mwork("M0007.HDR"), kHeaderRecordLength);
        f.write(1, rec);
    }
    EXPECT_EQ(run(caller_).listed, 1);
}

}  // namespace
}  // namespace varnelle
