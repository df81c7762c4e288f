// The board writer's records checked byte by byte against the host's layouts, so that tests
// built on it put every field where the host keeps it.
#include "board/board_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "board/demo_board.h"
#include "harness/door_process.h"

namespace vb = varnelle::board;

namespace {

unsigned byte_at(const std::vector<std::byte>& b, std::size_t at) { return std::to_integer<unsigned>(b.at(at)); }

long le(const std::vector<std::byte>& b, std::size_t at, int width) {
    unsigned long v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | byte_at(b, at + static_cast<std::size_t>(i));
    if (width == 2) return static_cast<std::int16_t>(v);
    return static_cast<std::int32_t>(v);
}

std::string text_at(const std::vector<std::byte>& b, std::size_t at, std::size_t width) {
    std::string s;
    for (std::size_t i = 0; i < width && byte_at(b, at + i) != 0; ++i) s += static_cast<char>(byte_at(b, at + i));
    return s;
}

std::string text_of(const std::vector<std::byte>& b) {
    std::string s;
    for (auto x : b) s += static_cast<char>(x);
    return s;
}

vb::Board small_board() {
    vb::Board b;
    b.networks = {"AlphaNet", "BetaNet", "GammaNet", "DeltaNet", "E", "F", "G", "H", "I", "JotaNet"};
    b.sysop_level = 110;
    b.current_conference = 2;
    b.node_flags = 0x05;
    b.conferences = {
        vb::Conference{.name = "General"},
        vb::Conference{.name = "Net Talk", .required_level = 50, .networks = {1, 3, 10},
                       .networked = true, .is_private = true, .aliases = true, .total = 1234567},
    };
    vb::Message m1{.number = 40, .from = "John Doe", .to = "All", .subject = "`Hello` there",
                   .attached = "FILES.ZIP", .date = "01-02-96", .time = "13:45", .reply_to = 7,
                   .flags = vb::kPrivateMsg | vb::kDeleted, .text = "XY\r\nZW\rUV"};
    vb::Message m2{.number = 41, .from = "Mary", .to = "John Doe", .subject = "Re: Hello",
                   .text = vb::text_of_lines({"one", "two"})};
    b.conferences[1].messages = {m1, m2};
    vb::User u1, u2;
    u2.pointers[2] = vb::Pointer{.last_read = 41, .member = true};
    b.users = {u1, u2};
    b.drop = vb::HalvicSys{.user_record_number = 2, .user_name = "John Doe", .security_level = 60,
                           .connect_baud = "38400", .port_baud = "57600"};
    return b;
}

class BoardWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = e2e::make_temp_dir("board_writer");
        paths_ = vb::write_board(dir_ + "/board", small_board());
    }
    std::vector<std::byte> file(const std::string& p) { return vb::read_bytes(p); }
    std::string dir_;
    vb::BoardPaths paths_;
};

TEST_F(BoardWriterTest, SystemFilesAndDoorRecord) {
    auto s2 = file(paths_.node_dir + "/SYSDAT2.DAT");
    ASSERT_EQ(s2.size(), 256u);
    EXPECT_EQ(text_at(s2, 0, 81), "H:\\");
    auto s1 = file(paths_.root + "/SYSDAT1.DAT");
    ASSERT_EQ(s1.size(), 4096u);
    EXPECT_EQ(le(s1, 1443, 2), 110);

    auto door = file(paths_.door_record);
    ASSERT_EQ(door.size(), 42u);
    EXPECT_EQ(le(door, 4, 2), 2);
    EXPECT_EQ(byte_at(door, 32), 0x05u);
    EXPECT_EQ(byte_at(door, 0), 0x30u);  // the host's bytes hold a pattern
    EXPECT_EQ(paths_.env.at("PORTICO_DRIVE_H"), paths_.root);
}

TEST_F(BoardWriterTest, ConferenceAndNetworkRecords) {
    auto conf = file(paths_.mwork + "/MCONF.DAT");
    ASSERT_EQ(conf.size(), 2 * 1024u);
    const std::size_t r2 = 1024;
    EXPECT_EQ(text_at(conf, 0, 41), "General");
    EXPECT_EQ(byte_at(conf, 53), 0u);
    EXPECT_EQ(le(conf, 47, 4), 0);  // total defaults to the message count
    EXPECT_EQ(text_at(conf, r2 + 0, 41), "Net Talk");
    EXPECT_EQ(le(conf, r2 + 41, 2), 50);
    EXPECT_EQ(le(conf, r2 + 47, 4), 1234567);
    EXPECT_EQ(byte_at(conf, r2 + 51), 0x05u);  // networks 1 and 3
    EXPECT_EQ(byte_at(conf, r2 + 52), 0x02u);  // network 10
    EXPECT_EQ(byte_at(conf, r2 + 53), 0x0Bu);  // networked, private, aliases

    auto net = file(paths_.mwork + "/NETWORK.DAT");
    ASSERT_EQ(net.size(), 10 * 256u);
    EXPECT_EQ(text_at(net, 0, 41), "AlphaNet");
    EXPECT_EQ(text_at(net, 9 * 256, 41), "JotaNet");
}

TEST_F(BoardWriterTest, PointerRecordsAreUserTimesConferences) {
    auto spm = file(paths_.mwork + "/USERS.SPM");
    ASSERT_EQ(spm.size(), 2u * 2u * 13u);
    // user 2, conference 2: record (2 - 1) * 2 + 2 = 4
    const std::size_t r = 3 * 13;
    EXPECT_EQ(le(spm, r + 0, 4), 41);
    EXPECT_EQ(byte_at(spm, r + 12) & 0x01u, 0x01u);
    // user 1, conference 2: record 2, not a member, no pointer
    EXPECT_EQ(le(spm, 13, 4), 0);
    EXPECT_EQ(byte_at(spm, 13 + 12) & 0x01u, 0u);
}

TEST_F(BoardWriterTest, HeaderAndTextLayout) {
    auto hdr = file(paths_.header_file(2));
    auto txt = text_of(file(paths_.text_file(2)));
    ASSERT_EQ(hdr.size(), 2 * 1024u);
    EXPECT_EQ(txt, std::string("XY\r\nZW\rUV") + "one\rtwo\r");
    struct Field {
        std::size_t at, width;
        const char* text;
    } const kText[] = {
        {0, 61, "John Doe"}, {61, 61, "All"}, {122, 61, "`Hello` there"}, {183, 81, "FILES.ZIP"},
        {264, 15, "01-02-96"}, {279, 16, "13:45"},
    };
    for (const auto& f : kText) EXPECT_EQ(text_at(hdr, f.at, f.width), f.text) << "offset " << f.at;
    struct Number {
        std::size_t at;
        long value;
    } const kNumbers[] = {{295, 0}, {299, 9}, {303, 40}, {307, 7}};
    for (const auto& n : kNumbers) EXPECT_EQ(le(hdr, n.at, 4), n.value) << "offset " << n.at;
    EXPECT_EQ(byte_at(hdr, 319), 0x0Cu);
    // the second header's text follows the first's
    EXPECT_EQ(le(hdr, 1024 + 295, 4), 9);
    EXPECT_EQ(le(hdr, 1024 + 299, 4), 8);
    EXPECT_EQ(le(hdr, 1024 + 303, 4), 41);
}

TEST_F(BoardWriterTest, ConfigurationAndDropFile) {
    EXPECT_EQ(e2e::read_file(paths_.config),
              "H:\\NODE1\\HALVIC.SYS\r\nHalvic Demo\r\nSam\r\nSysop\r\nH:\\NODE1\r\n");
    auto drop = e2e::read_file(paths_.drop_file);
    EXPECT_EQ(drop,
              "2\r\nJohn Doe\r\nSECRET\r\n60\r\nN\r\nY\r\n60\r\n555-0100\r\nSpringfield\r\n"
              "01-01-70\r\n1\r\n1\r\n38400\r\n57600\r\n\r\nY\r\nHalvic Demo\r\nSam Sysop\r\n");
}

TEST(BoardWriter, BrokenFieldsAndTextOverrides) {
    vb::Message m{.number = 1, .subject = std::string(61, 'S'), .text = "abc",
                  .text_offset = 100, .text_length = 0x7FFFFFFF};
    auto rec = vb::header_record(m, *m.text_offset, *m.text_length);
    std::vector<std::byte> v(rec.begin(), rec.end());
    // a subject as wide as its field has no NUL
    EXPECT_EQ(byte_at(v, 122 + 60), static_cast<unsigned>('S'));
    EXPECT_EQ(byte_at(v, 183), 0u);
    EXPECT_EQ(le(v, 295, 4), 100);
    EXPECT_EQ(le(v, 299, 4), 0x7FFFFFFF);
}

TEST(BoardWriter, LinuxPathsAndConferenceCodes) {
    auto dir = e2e::make_temp_dir("board_writer_linux");
    vb::Board b = small_board();
    b.drive = 0;
    b.conferences[0].write_message_files = false;
    auto p = vb::write_board(dir + "/b", b);
    EXPECT_TRUE(p.env.empty());
    auto s2 = vb::read_bytes(p.node_dir + "/SYSDAT2.DAT");
    EXPECT_EQ(text_at(s2, 0, 81), p.root + "/");
    EXPECT_FALSE(std::filesystem::exists(p.header_file(1)));
    EXPECT_EQ(vb::conference_code(7), "0007");
    EXPECT_EQ(vb::conference_code(123), "0123");
    EXPECT_EQ(vb::conference_code(1000), "1000");
}

// Writing a board again where one of its files is a symlink: refused, naming the file, and
// what the link points at keeps every byte.
TEST_F(BoardWriterTest, NoFileIsWrittenThroughASymlink) {
    const std::string files[] = {paths_.mwork + "/MCONF.DAT", paths_.mwork + "/USERS.SPM",
                                 paths_.header_file(2), paths_.config, paths_.drop_file};
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        const std::string target = dir_ + "/elsewhere";
        std::filesystem::rename(f, target);
        std::filesystem::create_symlink(target, f);
        const auto before = vb::read_bytes(target);
        try {
            vb::write_board(dir_ + "/board", small_board());
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(f + " is a symbolic link"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(vb::read_bytes(target), before);
        std::filesystem::remove(f);
        std::filesystem::rename(target, f);
    }
}

TEST(BoardWriter, DemoBoardHasEveryKindOfConference) {
    auto b = vb::demo_board();
    ASSERT_EQ(b.conferences.size(), 8u);
    EXPECT_GE(b.conferences[vb::demo::kMain - 1].messages.size(), 200u);
    EXPECT_TRUE(b.conferences[vb::demo::kEmptyHall - 1].messages.empty());
    EXPECT_TRUE(b.conferences[vb::demo::kInnerCircle - 1].is_private);
    EXPECT_FALSE(b.users[0].pointers.at(vb::demo::kInnerCircle).member);
    EXPECT_TRUE(b.users[0].pointers.at(vb::demo::kSysopLounge).member);
    int deleted = 0, priv = 0, attached = 0, replies = 0, long_texts = 0;
    for (const auto& m : b.conferences[0].messages) {
        deleted += (m.flags & vb::kDeleted) != 0;
        priv += (m.flags & vb::kPrivateMsg) != 0;
        attached += !m.attached.empty();
        replies += m.reply_to != 0;
        long_texts += std::count(m.text.begin(), m.text.end(), '\r') > 36;
    }
    EXPECT_GT(deleted, 0);
    EXPECT_GT(priv, 0);
    EXPECT_GT(attached, 0);
    EXPECT_GT(replies, 0);
    EXPECT_GT(long_texts, 0);
}

}  // namespace

namespace {

// make demo's board, built by its script alone, and the door started on it in local mode as
// the script starts it: the sysop's record 1 gives the "Last" figure; Q ends the visit.
TEST(DemoBoard, TheDoorRunsOnItLocally) {
    const auto script = std::filesystem::path(__FILE__).parent_path() / "../../scripts/demo.sh";
    const std::string build = e2e::binary_dir();
    const std::string cmd = "DEMO_ONLY_BUILD=1 '" + script.string() + "' '" + build + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string board = build + "/demo";
    auto demo = vb::demo_board();
    const auto& main_conf = demo.conferences[vb::demo::kMain - 1];
    const auto last = demo.users[0].pointers.at(vb::demo::kMain).last_read;

    e2e::DoorOptions o;
    o.program = build + "/varnelle";
    o.args = {board + "/NODE1/VARNELLE.CFG", "LOCAL"};
    o.cwd = board + "/NODE1";
    o.env = {{"PORTICO_DRIVE_H", board}};
    o.link = e2e::CallerLink::kNone;
    e2e::DoorProcess door(o);
    ASSERT_TRUE(door.wait_console_text("Next Conf:", 20, 23)) << door.console().text();
    EXPECT_EQ(door.console().row(20), "Current Conference: Main Board");
    EXPECT_NE(door.console().row(19).find("Number of Messages: " + std::to_string(main_conf.messages.size())),
              std::string::npos)
        << door.console().row(19);
    EXPECT_NE(door.console().row(19).find("Last: " + std::to_string(last)), std::string::npos)
        << door.console().row(19);
    door.send_console("Q");
    auto status = door.wait_exit(20);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

}  // namespace
