// A caller answers echomail in a linked JAM conference, with real peers around the base:
// crashmail tosses the echo in, the caller replies through the door's editor, crashmail's SCAN
// exports the reply to the uplink, jamnntpd serves it over loopback, and the next toss and
// entry show it in the original's thread. Aborts, hang-ups, kills and two nodes at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../import/run_program.h"
#include "board/board_door.h"
#include "harness/door_process.h"
#include "jam/jam_base.h"
#include "jam_peers.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;
namespace jam = varnelle::jam;
using varnelle::import_test::read_file;
using varnelle::import_test::run_program;
using varnelle::import_test::RunResult;
using varnelle::import_test::ScratchDir;
using jam_peers::NewsServer;
using jam_peers::Nntp;
using jam_peers::Visit;
using jam_peers::write_text;

namespace {

// A node, 2:200/1, with one echo area TEST in JAM that it exchanges with its uplink 2:200/2.
class Ftn {
public:
    explicit Ftn(const std::string& root) : root_(root) {
        jam_peers::write_crashmail_prefs(root_, false, true);
    }
    std::string prefs() const { return root_ + "/crashmail.prefs"; }
    std::string base() const { return root_ + "/msg/TEST"; }
    std::string out() const { return root_ + "/out"; }
    std::string log() const { return read_file(root_ + "/crashmail.log"); }

    // One packet from the uplink, as crashwrite writes it (with a MSGID).
    void packet(const std::string& from, const std::string& subject, const std::string& text) {
        const std::string dir = root_ + "/write/" + std::to_string(++packets_);
        fs::create_directories(dir);
        write_text(dir + ".txt", text);
        RunResult r = run_program("/usr/bin/crashwrite",
                                  {"DIR", dir, "FROMNAME", from, "FROMADDR", "2:200/2", "TONAME", "All", "SUBJECT",
                                   subject, "AREA", "TEST", "ORIGIN", "U", "TEXT", dir + ".txt"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // crashwrite names a packet by the clock: a name of our own keeps them apart, in order
        char name[16];
        std::snprintf(name, sizeof name, "%08x.pkt", packets_);
        for (const auto& f : fs::directory_iterator(dir)) fs::rename(f.path(), root_ + "/pkt/" + name);
    }
    void toss() {
        RunResult r = run_program("/usr/bin/crashmail",
                                  {"SETTINGS", prefs(), "TOSSDIR", root_ + "/pkt", "NOSECURITY"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    RunResult scan() { return run_program("/usr/bin/crashmail", {"SETTINGS", prefs(), "SCAN"}); }

private:
    std::string root_;
    unsigned packets_ = 0;
};

// A board with a local conference and conference 2 linked to the area as 2:200/1.
struct Board {
    vb::BoardPaths paths;
    Board(const std::string& root, const std::string& base, int level = 0, const std::string& address = "2:200/1") {
        vb::Board b = vb::caller_board();  // John Doe, level 60, on node 1
        vb::Conference local{.name = "Local"};
        local.messages = vb::numbered_messages(1);
        b.conferences = {local};
        b.current_conference = 2;
        b.networks = {"FidoNet"};
        paths = vb::write_board(root, b);
        std::vector<std::string> args = {base, "--board", paths.root, "--conference", "2", "--create", "FidoNet Test",
                                         "--link", "--origin", "B"};
        if (!address.empty()) args.insert(args.end(), {"--address", address});
        RunResult r = run_program(e2e::binary_dir() + "/halvic-import", args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (level != 0) set_level(level);
    }
    // The conference's required level in its record (MCONF.DAT, 1024 bytes each).
    void set_level(int level);
};

const std::string kReplyPrompt = "[A]gain, [N]umber, [R]eply, [-] Prev, [+/ENTER] Next, [Q]uit:";

// The base's messages: number, sender, subject, text.
struct Stored {
    std::uint32_t number;
    jam::MessageHeader header;
    std::string from, subject, text;
};
std::vector<Stored> stored(const std::string& base) {
    std::vector<Stored> v;
    jam::Base b(base);
    for (std::size_t pos = 0; pos < b.index().size(); ++pos) {
        auto d = b.header_at(pos);
        EXPECT_TRUE(d.header || d.error.empty()) << d.error;
        if (!d.header) continue;
        auto text = b.text_of(*d.header);
        EXPECT_TRUE(text) << "message " << b.number_of(pos) << " without its text";
        auto field = [&](std::uint16_t id) {
            const jam::Subfield* s = d.header->find(id);
            return s ? s->data : std::string();
        };
        v.push_back({b.number_of(pos), *d.header, field(jam::kSenderName), field(jam::kSubject), text.value_or("")});
    }
    return v;
}

// The base's three files as they stand, to see that nothing was written.
std::string base_bytes(const std::string& base) {
    return read_file(base + ".jhr") + "|" + read_file(base + ".jdx") + "|" + read_file(base + ".jdt");
}

// The packed messages of an FTN packet (type 2+: a 58-byte header, then each message: its
// type word, 12 bytes of addresses, attribute and cost, a 20-byte date, then To, From,
// Subject and the text, each ending with NUL).
struct Packed {
    std::string to, from, subject, text;
};
std::vector<Packed> packed_messages(const std::string& pkt) {
    std::vector<Packed> v;
    std::size_t at = 58;
    auto cstr = [&](std::size_t& p) {
        const std::size_t end = pkt.find('\0', p);
        std::string s = pkt.substr(p, end - p);
        p = end == std::string::npos ? pkt.size() : end + 1;
        return s;
    };
    while (at + 34 <= pkt.size() && pkt[at] == 2 && pkt[at + 1] == 0) {
        at += 14 + 20;
        Packed m;
        m.to = cstr(at);
        m.from = cstr(at);
        m.subject = cstr(at);
        m.text = cstr(at);
        v.push_back(m);
    }
    return v;
}

std::string header_value(const std::vector<std::string>& head, const std::string& name) {
    for (const auto& l : head)
        if (l.compare(0, name.size() + 1, name + ":") == 0) return l.substr(name.size() + 2);
    return "";
}

void Board::set_level(int level) {
    const std::string path = paths.mwork + "/MCONF.DAT";
    std::string conf = read_file(path);
    // conference 2's record, its required level (16 bits) at 41
    const std::size_t at = 1024 + 41;
    ASSERT_GT(conf.size(), at + 2);
    conf[at] = static_cast<char>(level & 0xFF);
    conf[at + 1] = static_cast<char>(level >> 8);
    write_text(path, conf);
}

TEST(JamReply, AReplyIsTossedOutExportedServedAndThreaded) {
    ScratchDir dir("reply");
    Ftn ftn(dir / "ftn");
    // crashmail 1.7 as Debian builds it reads every byte of 128 or more in a JAM header's or
    // index record's offsets and lengths as negative, and then skips or fails the message. So
    // the fields are short (the reply's text, subfields and their lengths stay below 128
    // bytes), and a second message after the original moves the reply's header offset to
    // 1024 + 256 + less than 128; the test checks every such byte before the scan.
    ftn.packet("A", "H", "Hi.\n");
    ftn.packet("F", "Filler", "Between.\n");
    ftn.toss();
    Board board(dir / "board", ftn.base());

    Visit v(board.paths);
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    ASSERT_TRUE(v.type("H", "[N]ew messages, [S]earch, [E]nter a message")) << v.screen();
    v.door().send_caller("\r");
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    ASSERT_TRUE(v.type("R", "Number [")) << v.screen();
    ASSERT_TRUE(v.type("1\r", kReplyPrompt)) << v.screen();
    ASSERT_TRUE(v.type("R", "To:")) << v.screen();
    ASSERT_TRUE(v.type("\r", "Subject:")) << v.screen();
    ASSERT_TRUE(v.type("\r", "/Q quotes")) << v.screen();
    ASSERT_TRUE(v.type("/Q\r", " A> Hi.")) << v.screen();
    ASSERT_TRUE(v.type("Yes.\r", "3:")) << v.screen();
    ASSERT_TRUE(v.type("/S\r", "Message 3 saved")) << v.screen();
    // back at the same message's prompt
    ASSERT_TRUE(v.wait(kReplyPrompt)) << v.screen();
    ASSERT_TRUE(v.type("A", "Number  : 1 ")) << v.screen();
    ASSERT_TRUE(v.wait(kReplyPrompt)) << v.screen();
    // E at the list, then /A: nothing is written
    const std::string before_abort = base_bytes(ftn.base());
    ASSERT_TRUE(v.type("Q", "Next Conf:")) << v.screen();
    ASSERT_TRUE(v.type("E", "To:")) << v.screen();
    ASSERT_TRUE(v.type("\r", "Subject:")) << v.screen();
    ASSERT_TRUE(v.type("Later\r", "Enter your message")) << v.screen();
    ASSERT_TRUE(v.type("Not sent.\r", "2:")) << v.screen();
    ASSERT_TRUE(v.type("/A\r", "Message aborted")) << v.screen();
    EXPECT_EQ(base_bytes(ftn.base()), before_abort);
    v.door().send_caller("\r");
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    // the next entry lists the reply
    EXPECT_EQ(v.row_with({"John Doe"}), "") << v.screen();
    ASSERT_TRUE(v.type("<", "Conference: Local")) << v.screen();
    ASSERT_TRUE(v.type(">", "John Doe")) << v.screen();
    v.door().send_caller("Q");
    EXPECT_EQ(v.door().wait_exit(20), 0);

    // What the base holds: the reply, linked to the original, written as tossers expect.
    auto msgs = stored(ftn.base());
    ASSERT_EQ(msgs.size(), 3u);
    const Stored& reply = msgs[2];
    EXPECT_EQ(reply.number, 3u);
    EXPECT_EQ(reply.from, "John Doe");
    EXPECT_EQ(reply.subject, "Re: H");
    EXPECT_EQ(reply.header.reply_to, 1u);
    EXPECT_EQ(msgs[0].header.reply_1st, 3u);
    EXPECT_NE(reply.text.find(" A> Hi.\rYes.\r"), std::string::npos) << reply.text;
    const std::string original_msgid = jam::Base(ftn.base()).header_at(0).header->find(jam::kMsgId)->data;
    const std::string reply_msgid = jam::Base(ftn.base()).header_at(2).header->find(jam::kMsgId)->data;
    for (const auto& [what, value] : std::vector<std::pair<const char*, std::uint32_t>>{
             {"header offset", jam::Base(ftn.base()).index()[2].hdr_offset},
             {"text offset", reply.header.txt_offset},
             {"text length", reply.header.txt_len},
             {"subfield length", reply.header.subfield_len}})
        for (int k = 0; k < 4; ++k)
            ASSERT_LT((value >> (8 * k)) & 0xFF, 128u) << "the reply's " << what << " " << value
                                                       << " has a byte crashmail 1.7 misreads";
    EXPECT_EQ(reply_msgid.substr(0, 8), "2:200/1 ");

    // crashmail's SCAN exports it to the uplink.
    RunResult r = ftn.scan();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<Packed> out;
    for (const auto& f : fs::recursive_directory_iterator(ftn.out()))
        if (f.is_regular_file())
            for (auto& m : packed_messages(read_file(f.path().string()))) out.push_back(m);
    ASSERT_EQ(out.size(), 1u) << ftn.log();
    EXPECT_EQ(out[0].from, "John Doe");
    EXPECT_EQ(out[0].to, "A");
    EXPECT_EQ(out[0].subject, "Re: H");
    for (const std::string& part :
         {std::string("AREA:TEST\r"), "\x01MSGID: " + reply_msgid + "\r", "\x01REPLY: " + original_msgid + "\r",
          std::string(" A> Hi.\rYes.\r"), std::string("--- Varnelle v1.1\r"),
          std::string(" * Origin: B (2:200/1)\r")})
        EXPECT_NE(out[0].text.find(part), std::string::npos) << "missing in the packet: " << part << "\n" << out[0].text;

    // A second toss, and the next entry lists the reply in the original's thread.
    ftn.packet("C", "Other", "More.\n");
    ftn.toss();
    ASSERT_EQ(stored(ftn.base()).size(), 4u);
    // jamnntpd serves the reply with the original in its References. jamnntpd 1.3 as Debian
    // builds it lists no article for some messages of this base (here the filler, and the
    // base's last message while the reply was last): so it reads the base after the second toss.
    {
        NewsServer news(dir.path(), ftn.base());
        ASSERT_NE(news.port(), 0) << "jamnntpd did not start; its log: " << news.log();
        Nntp n(news.port());
        ASSERT_TRUE(n.connected());
        EXPECT_EQ(n.line().substr(0, 3), "200");
        const std::string group = n.command("GROUP TEST");
        EXPECT_EQ(group.substr(0, 3), "211");
        // jamnntpd (on crashmail's JAM code) skips the filler, whose header offset has a byte
        // of 128 or more, and numbers the articles it reads: the reply is the one from John Doe.
        const auto original = n.head(1);
        std::vector<std::string> answer;
        for (int a = 2; a <= 3 && answer.empty(); ++a)
            if (auto h = n.head(a); header_value(h, "X-JAM-From").find("John Doe") == 0) answer = h;
        ASSERT_FALSE(answer.empty()) << group << "\n" << news.log();
        const std::string id = header_value(original, "Message-ID");
        ASSERT_NE(id, "") << news.log();
        EXPECT_EQ(header_value(answer, "X-JAM-MSGID"), reply_msgid);
        EXPECT_EQ(header_value(answer, "Subject"), "Re: H");
        EXPECT_NE(header_value(answer, "References").find(id), std::string::npos)
            << header_value(answer, "References") << " / " << id;
        n.command("QUIT");
    }

    Visit again(board.paths);
    ASSERT_TRUE(again.wait("Next Conf:")) << again.screen();
    EXPECT_NE(again.row_with({"C", "Other"}), "") << again.screen();
    ASSERT_TRUE(again.type("T", "Number [1-3]")) << again.screen();
    std::string thread = again.row_with({" H "});
    ASSERT_NE(thread, "") << again.screen();
    EXPECT_EQ(thread.substr(thread.find_last_not_of(' ')), "2") << thread;
    ASSERT_TRUE(again.type("Q\r", "Next Conf:")) << again.screen();
    again.door().send_caller("Q");
    EXPECT_EQ(again.door().wait_exit(20), 0);
}

// Without an address, or for a caller below the conference's level, the conference is read
// only: the reader's old prompt, no "[E]nter" in the help legend, and R and E do nothing.
TEST(JamReply, ReadOnlyWithoutAnAddressOrBelowTheLevel) {
    struct Case {
        const char* name;
        int level;
        std::string address;
    };
    for (const Case& c : {Case{"no address", 0, ""}, Case{"caller below the level", 61, "2:200/1"}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("readonly");
        Ftn ftn(dir / "ftn");
        ftn.packet("A", "H", "Hi.\n");
        ftn.toss();
        Board board(dir / "board", ftn.base(), c.level, c.address);
        const std::string before = base_bytes(ftn.base());
        Visit v(board.paths);
        ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
        ASSERT_TRUE(v.type("H", "[N]ew messages, [S]earch")) << v.screen();
        EXPECT_EQ(v.screen().find("[E]nter"), std::string::npos) << v.screen();
        v.door().send_caller("\r");
        ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
        ASSERT_TRUE(v.type("E", "Next Conf:")) << v.screen();  // the page again
        EXPECT_EQ(v.screen().find("To:"), std::string::npos) << v.screen();
        ASSERT_TRUE(v.type("R", "Number [")) << v.screen();
        ASSERT_TRUE(v.type("1\r", "[A]gain, [N]umber, [-] Prev, [+/ENTER] Next, [Q]uit:")) << v.screen();
        v.door().send_caller("R");
        v.door().send_caller("A");  // R did nothing: A shows the message again, at the old prompt
        ASSERT_TRUE(v.wait("[A]gain, [N]umber, [-] Prev, [+/ENTER] Next, [Q]uit:")) << v.screen();
        EXPECT_EQ(v.screen().find("To:"), std::string::npos) << v.screen();
        v.quit();
        EXPECT_EQ(base_bytes(ftn.base()), before);
    }
}

// A hang-up while the caller writes leaves the base as it was; a door killed as it saves
// leaves it as it was or with the whole message; two nodes saving at once both land.
TEST(JamReply, HangUpKillAndTwoNodesAtOnce) {
    ScratchDir dir("ends");
    Ftn ftn(dir / "ftn");
    ftn.packet("A", "H", "Hi.\n");
    ftn.toss();
    Board one(dir / "one", ftn.base());
    Board two(dir / "two", ftn.base());  // another board's node on the same base
    auto start_message = [](Visit& v, const std::string& subject) {
        ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
        ASSERT_TRUE(v.type("E", "To:")) << v.screen();
        ASSERT_TRUE(v.type("\r", "Subject:")) << v.screen();
        ASSERT_TRUE(v.type(subject + "\r", "Enter your message")) << v.screen();
        ASSERT_TRUE(v.type("Text of " + subject + ".\r", "2:")) << v.screen();
    };

    const std::string before = base_bytes(ftn.base());
    {
        Visit v(one.paths);
        start_message(v, "Gone");
        v.door().hang_up();
        EXPECT_TRUE(v.door().wait_exit(20).has_value());
    }
    EXPECT_EQ(base_bytes(ftn.base()), before);

    {
        Visit v(one.paths);
        start_message(v, "Killed");
        v.door().send_caller("/S\r");
        v.door().signal(SIGKILL);
        EXPECT_TRUE(v.door().wait_exit(20).has_value());
    }
    auto msgs = stored(ftn.base());  // every message listed is whole
    ASSERT_TRUE(msgs.size() == 1 || msgs.size() == 2) << msgs.size();
    if (msgs.size() == 2) {
        EXPECT_NE(msgs[1].text.find("Text of Killed.\r"), std::string::npos) << msgs[1].text;
    }
    const std::size_t had = msgs.size();

    Visit a(one.paths), b(two.paths);
    start_message(a, "First");
    start_message(b, "Second");
    a.door().send_caller("/S");
    b.door().send_caller("/S");
    ASSERT_TRUE(a.wait("2: /S")) << a.screen();
    ASSERT_TRUE(b.wait("2: /S")) << b.screen();
    a.door().send_caller("\r");
    b.door().send_caller("\r");
    ASSERT_TRUE(a.wait(" saved")) << a.screen();
    ASSERT_TRUE(b.wait(" saved")) << b.screen();
    const std::string saved_a = a.row_with({"Message ", " saved"}), saved_b = b.row_with({"Message ", " saved"});
    EXPECT_NE(saved_a, saved_b);
    msgs = stored(ftn.base());
    ASSERT_EQ(msgs.size(), had + 2);
    std::set<std::string> subjects;
    for (std::size_t k = had; k < msgs.size(); ++k) {
        subjects.insert(msgs[k].subject);
        const std::string saved = "Message " + std::to_string(msgs[k].number) + " saved";
        EXPECT_TRUE(saved_a.find(saved) != std::string::npos || saved_b.find(saved) != std::string::npos)
            << saved << ": " << saved_a << " / " << saved_b;
    }
    EXPECT_EQ(subjects, (std::set<std::string>{"First", "Second"}));
    for (Visit* v : {&a, &b}) {
        v->door().send_caller("\r");
        ASSERT_TRUE(v->wait("Next Conf:")) << v->screen();
        v->door().send_caller("Q");
        EXPECT_EQ(v->door().wait_exit(20), 0);
    }
}

}  // namespace
