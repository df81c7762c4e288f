// A linked JAM conference: messages mapped as the importer maps them, one damaged message left
// out, the scan read straight from the base listing what a scan of the whole host headers
// lists, and bases that cannot be read refused with error 53 or 62 naming the JAM base,
// nothing of the base changed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "browser/jam_conference.h"
#include "browser/message_base.h"
#include "browser/scan.h"
#include "import/jam_writer.h"
#include "jam/jam_base.h"
#include "platform/door_error.h"
#include "run_program.h"

namespace fs = std::filesystem;
using varnelle::DoorError;
using varnelle::import_test::read_file;
using varnelle::import_test::ScratchDir;
namespace jam = varnelle::jam;

namespace {

jam::WriteMessage message(std::string from, std::string subject, std::string text) {
    jam::WriteMessage m;
    m.from = std::move(from);
    m.to = "All";
    m.subject = std::move(subject);
    m.text = std::move(text);
    return m;
}

TEST(LinkedConference, MessagesMappedWithTheirNumbersRepliesAndOneDamagedLeftOut) {
    ScratchDir dir("linked");
    const std::string base = dir / "area";
    auto damaged = message("Dan Damage", "Broken", "x\r");
    damaged.signature = std::string("BAD\0", 4);
    auto reply = message("Bob Baker", "Re: Hello", "Hi.\r");
    reply.reply_to = 10;
    auto gone = message("Gus Gone", "Removed", "y\r");
    gone.in_index = false;
    auto priv = message("Pat Private", "Secret", "\x01PID: x\rPrivate.\r");
    priv.attribute |= jam::kAttrPrivate | jam::kAttrDeleted;
    jam::write_base(base, {message("Alice Able", "Hello", "Hello all.\r"), damaged, gone, reply, priv}, 10);
    const std::string before = read_file(base + ".jhr") + read_file(base + ".jdx") + read_file(base + ".jdt");

    const varnelle::JamLink link{.link_file = "M0002.JAM", .base = base, .address = "", .origin = ""};
    const auto built = varnelle::build_linked_files(link, dir / "h", dir / "t");
    EXPECT_EQ(built.messages, 3);
    EXPECT_EQ(built.damaged, 1);
    const std::string h = read_file(dir / "h"), t = read_file(dir / "t");
    ASSERT_EQ(h.size(), 3u * 1024);
    struct Want {
        std::int32_t number, reply_to;
        std::uint8_t flags;
        std::string from, text;
    };
    const Want want[] = {{10, 0, 0x01 | 0x02, "Alice Able", "Hello all.\r"},
                         {13, 10, 0x01, "Bob Baker", "Hi.\r"},
                         {14, 0, 0x01 | 0x04 | 0x08, "Pat Private", "Private.\r"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto rec = std::as_bytes(std::span(h.data() + i * 1024, 1024));
        const auto m = varnelle::decode_header(rec);
        SCOPED_TRACE(want[i].from);
        EXPECT_EQ(m.message_number, want[i].number);
        EXPECT_EQ(m.reply_to, want[i].reply_to);
        EXPECT_EQ(m.flags, want[i].flags);
        EXPECT_EQ(m.from, want[i].from);
        EXPECT_EQ(m.date, "01-01-97");
        EXPECT_EQ(t.substr(static_cast<std::size_t>(m.text_offset), static_cast<std::size_t>(m.text_length)),
                  want[i].text);
    }
    EXPECT_EQ(read_file(base + ".jhr") + read_file(base + ".jdx") + read_file(base + ".jdt"), before);
}

// The scan straight from the base lists, threads and counts exactly what the scan of the host
// headers build_linked_files writes does, for a caller and for the sysop: names and subjects
// in ASCII, in UTF-8 and Latin-1 (the set named by a kludge subfield or a kludge line of the
// text), cut at 60 bytes, a reply's "Re:" dropped (by ReplyTo or by a REPLY kludge), private
// and deleted messages, a damaged header and an index record without one left out, and the
// list ended before a message whose text is not all in the text file yet.
TEST(LinkedConference, TheScanFromTheBaseListsWhatTheWholeHeadersList) {
    ScratchDir dir("linked-scan");
    const std::string base = dir / "area";
    auto damaged = message("Dan Damage", "Broken", "x\r");
    damaged.signature = std::string("BAD\0", 4);
    auto gone = message("Gus Gone", "Removed", "y\r");
    gone.in_index = false;
    auto reply = message("Bob Baker", "Re: Hello", "Hi.\r");
    reply.reply_to = 10;
    auto by_kludge = message("Kim Kludge", "RE:   Hello", "Hm.\r");
    by_kludge.subfields = {{jam::kReplyId, "2:1/1 abcd"}};
    auto priv = message("Pat Private", "Secret", "Private.\r");
    priv.attribute |= jam::kAttrPrivate;
    priv.to = "Someone Else";
    auto deleted = message("Del Deleted", "Gone soon", "z\r");
    deleted.attribute |= jam::kAttrDeleted;
    auto utf8 = message("Ren\xC3\xA9 Dupont", "Caf\xC3\xA9 \xE2\x82\xAC", "Salut\r");
    utf8.subfields = {{jam::kFtsKludge, "CHRS: UTF-8 4"}};
    auto latin1 = message("J\xF6rg M\xFCller", "Gr\xFC\xDF" "e", "\x01" "CHRS: LATIN-1 2\rHallo\r");
    const auto long_subject = message(std::string(70, 'n'), std::string(59, 's') + "\xC3\xA9tail", "t\r");
    auto unfinished = message("Una Unfinished", "Later", "w\r");
    unfinished.txt_offset = 1u << 20;
    jam::write_base(base,
                    {message("Alice Able", "Hello", "Hello all.\r"), damaged, gone, reply, by_kludge, priv, deleted,
                     utf8, latin1, long_subject, unfinished, message("After", "Unlisted", "v\r")},
                    10);
    const std::string before = read_file(base + ".jhr") + read_file(base + ".jdx") + read_file(base + ".jdt");
    const varnelle::JamLink link{.link_file = "M0002.JAM", .base = base, .address = "", .origin = ""};
    const varnelle::Viewer viewers[] = {{.user_name = "John Doe", .security_level = 10, .sysop_level = 100},
                                        {.user_name = "Sy Sop", .security_level = 100, .sysop_level = 100}};
    const auto built = varnelle::build_linked_files(link, dir / "h", dir / "t");
    EXPECT_EQ(built.messages, 8);
    for (const auto& viewer : viewers) {
        SCOPED_TRACE(viewer.user_name);
        const auto want = varnelle::scan_files(dir / "h", dir / "want.lst", dir / "want.thr", viewer);
        const auto linked = varnelle::scan_linked_base(link, dir / "got.lst", dir / "got.thr", viewer);
        const varnelle::ScanResult& got = linked.scan;
        EXPECT_EQ(got.listed, want.listed);
        EXPECT_EQ(got.threads, want.threads);
        EXPECT_EQ(got.headers, 8);
        EXPECT_EQ(got.first_number, 10);
        EXPECT_EQ(got.last_number, 19);
        EXPECT_EQ(got.unterminated, 0);
        EXPECT_EQ(read_file(dir / "got.lst"), read_file(dir / "want.lst"));
        EXPECT_EQ(read_file(dir / "got.thr").substr(0, static_cast<std::size_t>(got.threads) * 43),
                  read_file(dir / "want.thr").substr(0, static_cast<std::size_t>(want.threads) * 43));
        EXPECT_EQ(linked.positions, 10u);  // the list ends before the unfinished message
        EXPECT_EQ(linked.damaged, 1);
        EXPECT_EQ(linked.base_number, 10u);
        EXPECT_NE(linked.first_damage.find("message 11"), std::string::npos) << linked.first_damage;
        // each record's index position and its header's offset there
        ASSERT_EQ(linked.records.size(), 8u);
        const std::uint32_t positions[] = {0, 3, 4, 5, 6, 7, 8, 9};
        const std::string jdx = read_file(base + ".jdx");
        for (std::size_t r = 0; r < 8; ++r) {
            EXPECT_EQ(linked.records[r].position, positions[r]) << r;
            std::uint32_t offset;
            std::memcpy(&offset, jdx.data() + positions[r] * 8 + 4, 4);
            EXPECT_EQ(linked.records[r].hdr_offset, offset) << r;
        }
    }
    // the sysop sees the private and the deleted message, the caller neither
    EXPECT_EQ(read_file(dir / "got.lst").size(), 8u * 80);
    EXPECT_EQ(read_file(base + ".jhr") + read_file(base + ".jdx") + read_file(base + ".jdt"), before);
}

// Fields the scan reads in place at the edges: a header without subfields (no names, no
// subject), a subject that is nothing but "Re:" and blanks, and a reply's subject that after
// its "Re:" and blanks starts a few bytes before the end of a header file that ends at a page's
// end: listed as the scan of the built headers lists them, and nothing read past the file.
TEST(LinkedConference, FieldsAtTheEdgesOfTheHeaderFileAreListedAsTheBuiltHeadersList) {
    ScratchDir dir("linked-edges");
    const std::string base = dir / "area";
    auto bare = message("Nobody", "Nothing", "a\r");
    bare.subfield_len = 0;
    auto blank = message("Ann", "Re:" + std::string(57, ' '), "b\r");
    blank.reply_to = 10;
    auto last = message("Lou", "Re:" + std::string(50, ' ') + "xy", "c\r");
    last.reply_to = 10;
    std::vector<jam::WriteMessage> messages{message("First", "Hello", "d\r"), bare, blank, last};
    jam::write_base(base, messages, 10);
    // a kludge in the first message that makes the header file end at a page's end
    const std::size_t size = fs::file_size(base + ".jhr"), page = 4096;
    std::size_t pad = (page - size % page) % page;
    if (pad < 8) pad += page;
    messages[0].subfields = {{jam::kFtsKludge, std::string(pad - 8, 'k')}};
    jam::write_base(base, messages, 10);
    ASSERT_EQ(fs::file_size(base + ".jhr") % page, 0u);

    const varnelle::JamLink link{.link_file = "M0002.JAM", .base = base, .address = "", .origin = ""};
    const varnelle::Viewer viewer{.user_name = "John Doe", .security_level = 10, .sysop_level = 100};
    ASSERT_EQ(varnelle::build_linked_files(link, dir / "h", dir / "t").messages, 4);
    const auto want = varnelle::scan_files(dir / "h", dir / "want.lst", dir / "want.thr", viewer);
    const auto got = varnelle::scan_linked_base(link, dir / "got.lst", dir / "got.thr", viewer).scan;
    EXPECT_EQ(got.listed, 4);
    EXPECT_EQ(got.threads, want.threads);
    const std::string lines = read_file(dir / "got.lst");
    EXPECT_EQ(lines, read_file(dir / "want.lst"));
    ASSERT_EQ(lines.size(), 4u * 80);
    EXPECT_EQ(lines.substr(3 * 80 + 52, 2), "xy");
    EXPECT_EQ(read_file(dir / "got.thr").substr(0, static_cast<std::size_t>(got.threads) * 43),
              read_file(dir / "want.thr").substr(0, static_cast<std::size_t>(want.threads) * 43));
}

TEST(LinkedConference, ABaseThatCannotBeReadIsError53Or62NamingIt) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
        int code;
    };
    const Case cases[] = {
        {"missing", [](const std::string& b) { fs::remove(b + ".jdx"); }, varnelle::kFileNotFound},
        {"header cut short", [](const std::string& b) { fs::resize_file(b + ".jhr", 1024); },
         varnelle::kInputPastEnd},
        {"bad signature",
         [](const std::string& b) {
             std::fstream f(b + ".jhr", std::ios::in | std::ios::out | std::ios::binary);
             f.put('X');
         },
         varnelle::kInputPastEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("linked-bad");
        const std::string base = dir / "area";
        jam::write_base(base, {message("Alice Able", "Hello", "Hello all.\r")});
        c.spoil(base);
        const varnelle::JamLink link{.link_file = "M0002.JAM", .base = base, .address = "", .origin = ""};
        try {
            varnelle::build_linked_files(link, dir / "h", dir / "t", 0.1);
            ADD_FAILURE() << "no error";
        } catch (const DoorError& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_NE(e.detail.find(base), std::string::npos) << e.detail;
        }
    }
}

}  // namespace
