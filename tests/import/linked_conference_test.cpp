// A linked JAM conference read into its work files: messages mapped as the importer maps
// them, one damaged message left out, and bases that cannot be read refused with error 53 or
// 62 naming the JAM base, nothing of the base changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "browser/jam_conference.h"
#include "browser/message_base.h"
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
