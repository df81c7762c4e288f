// A reply written by the door's JAM writer, exported by a real tosser: the writer replies to an
// echo message of a JAM area, and crashmail's SCAN packs the reply for the uplink with its MSGID,
// REPLY, CHRS, TZUTC, PID, names, subject, text, tear and origin lines, and marks it sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../import/run_program.h"
#include "jam/jam_post.h"
#include "jam/jam_base.h"
#include "import/jam_writer.h"
#include "jam_peers.h"

namespace fs = std::filesystem;
namespace jam = varnelle::jam;
using varnelle::import_test::read_file;
using varnelle::import_test::run_program;
using varnelle::import_test::RunResult;
using varnelle::import_test::ScratchDir;

namespace {

TEST(JamPostScan, CrashmailExportsTheReplyToTheUplink) {
    ScratchDir dir("scan");
    const std::string root = dir / "ftn";
    const std::string prefs = jam_peers::write_crashmail_prefs(root, false, true);

    // crashmail 1.7 as Debian builds it reads every byte of 128 or more in a header's or an index
    // record's numbers as negative, whoever wrote the message: it skips a message whose header
    // offset holds one, and fails to read one whose text offset, text length or subfield length
    // does. So this base keeps all of them below 128: an original of short fields (as the uplink
    // would send it, from 2:2/2), the caller's reply of short names and subject right after it.
    const std::string base = root + "/msg/TEST";
    const std::string original_msgid = "2:2/2 1234abcd";
    jam::WriteMessage uplink{.from = "A", .to = "All", .subject = "H", .text = "Anybody?\r"};
    uplink.subfields = {{jam::kMsgId, original_msgid}};
    jam::write_base(base, {uplink});
    const std::uint32_t original = 1;

    // the caller's reply
    namespace jp = varnelle::jam_post;
    jp::Post reply{.base_path = base,
                   .from = "Jo",
                   .to = "A",
                   .subject = "Re: H",
                   .lines = {" A> Anybody?", "", "Yes."},
                   .address = "2:200/1",
                   .origin = "Test Board",
                   .program = "Varnelle 1.1",
                   .reply_to = original,
                   .now = 0};
    const jp::PostResult r = jp::post_message(reply);
    ASSERT_EQ(r.status, jp::PostStatus::kSaved) << r.error;

    RunResult scan = run_program("/usr/bin/crashmail", {"SETTINGS", prefs, "SCAN"});
    ASSERT_EQ(scan.status, 0) << scan.out << scan.err;
    std::string packets;
    for (const auto& f : fs::recursive_directory_iterator(root + "/out"))
        if (f.is_regular_file()) packets += read_file(f.path().string());
    ASSERT_FALSE(packets.empty()) << "nothing exported\n" << read_file(root + "/crashmail.log");
    std::string msgid;
    {
        varnelle::jam::Base b(base);
        const auto h = b.header_at(1);
        ASSERT_TRUE(h.header) << h.error;
        ASSERT_LT(h.header->txt_offset, 128u);
        ASSERT_LT(h.header->txt_len, 128u);
        ASSERT_LT(h.header->subfield_len, 128u);
        msgid = h.header->find(varnelle::jam::kMsgId)->data;
        // exported: the tosser marked it sent
        EXPECT_NE(h.header->attribute & 0x10u, 0u);
    }
    for (const std::string& part :
         {std::string("AREA:TEST\r"), "\x01MSGID: " + msgid + "\r", "\x01REPLY: " + original_msgid + "\r",
          std::string("\x01" "CHRS: CP437 2\r"), std::string("\x01" "TZUTC: "), std::string("\x01PID: Varnelle 1.1\r"),
          std::string("A\0Jo\0Re: H\0", 11),
          std::string(" A> Anybody?\r\rYes.\r"), std::string("--- Varnelle 1.1\r"),
          std::string(" * Origin: Test Board (2:200/1)\r")})
        EXPECT_NE(packets.find(part), std::string::npos) << "missing in the packet: " << part;
}

}  // namespace
