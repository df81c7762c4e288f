// Echomail from a real tosser into the door: crashwrite makes FTN packets, crashmail tosses
// them into a JAM area, halvic-import brings the area into a conference, and the door lists
// and reads it under a pty; a second toss and a message posted through the news server
// jamnntpd (on loopback only) arrive in the same conference; the same area linked into a
// conference: the same screens, the shared lastread file, deletions, tosses and posts seen at the
// next entry, and a base locked too long.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../import/run_program.h"
#include "board/board_door.h"
#include "harness/door_process.h"
#include "jam_peers.h"

namespace vb = varnelle::board;
namespace fs = std::filesystem;
using varnelle::import_test::read_file;
using varnelle::import_test::run_program;
using varnelle::import_test::RunResult;
using varnelle::import_test::ScratchDir;
using jam_peers::NewsServer;
using jam_peers::Visit;
using jam_peers::write_text;

namespace {

// The tests fill this by position, so the order of the fields matters: a single `true` after the
// text sets is_private, while `false, true` asks for a MSGID. Flags left out stay false.
struct Post {
    std::string from, to, subject, text;  // text lines end with "\n"
    bool is_private = false;
    bool msgid = false;
};

// A point system with one echo area, TEST, in JAM.
class Ftn {
public:
    explicit Ftn(const std::string& root) : root_(root) {
        jam_peers::write_crashmail_prefs(root_, true, false);
    }
    std::string base() const { return root_ + "/msg/TEST"; }

    // One packet from crashwrite, in its own directory (it names packets by the clock). A
    // private message has the packet's private attribute set, which crashwrite has no
    // keyword for. Returns the MSGID that crashwrite gave it, if any.
    std::string write_packet(const Post& p) {
        std::string dir = root_ + "/write/" + std::to_string(++packets_);
        fs::create_directories(dir);
        write_text(dir + ".txt", p.text);
        std::vector<std::string> args = {"DIR", dir, "FROMNAME", p.from, "FROMADDR", "2:200/2", "TONAME", p.to,
                                         "SUBJECT", p.subject, "AREA", "TEST", "ORIGIN", "Test point",
                                         "TEXT", dir + ".txt"};
        if (!p.msgid) args.push_back("NOMSGID");
        RunResult r = run_program("/usr/bin/crashwrite", args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string pkt;
        for (const auto& f : fs::directory_iterator(dir)) pkt = f.path().string();
        EXPECT_FALSE(pkt.empty()) << "crashwrite wrote no packet";
        std::string bytes = read_file(pkt);
        // The packed message follows the 58-byte packet header; its attribute word is at 10.
        const std::size_t attr = 58 + 10;
        EXPECT_GT(bytes.size(), attr + 2);
        if (p.is_private) bytes[attr] = static_cast<char>(bytes[attr] | 0x01);
        char name[16];
        std::snprintf(name, sizeof name, "%08x.pkt", packets_);
        write_text(root_ + "/pkt/" + name, bytes);
        fs::remove(pkt);
        auto at = bytes.find("\x01MSGID: ");
        if (at == std::string::npos) return "";
        at += 8;
        return bytes.substr(at, bytes.find('\r', at) - at);
    }

    // The return type is void because ASSERT_EQ returns from the function it stands in; a failure
    // there ends toss() and not the test that called it.
    void toss() {
        RunResult r = run_program("/usr/bin/crashmail", {"SETTINGS", root_ + "/crashmail.prefs", "TOSSDIR",
                                                         root_ + "/pkt", "NOSECURITY"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // A packet still in the inbound directory is a failure even when crashmail exits with 0.
        for (const auto& f : fs::directory_iterator(root_ + "/pkt")) ADD_FAILURE() << "not tossed: " << f.path();
    }

private:
    std::string root_;
    unsigned packets_ = 0;
};

// A board on disk with a single conference, Local, which the import extends. The first import has
// to pass --create before a Visit starts, since the caller's current conference is number 2 and is
// not there until then.
struct Board {
    vb::BoardPaths paths;
    explicit Board(const std::string& root) {
        vb::Board b = vb::caller_board();  // John Doe, level 60, on node 1
        vb::Conference local{.name = "Local"};
        local.messages = vb::numbered_messages(1);
        b.conferences = {local};
        b.current_conference = 2;  // the conference the import makes
        b.networks = {"FidoNet"};
        paths = vb::write_board(root, b);
    }
    // The target is always conference 2. The first call in a test adds --create through `more`;
    // later calls leave it out and add to the conference that exists.
    RunResult import(const std::string& base, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {base, "--board", paths.root, "--conference", "2"};
        args.insert(args.end(), more.begin(), more.end());
        return run_program(e2e::binary_dir() + "/halvic-import", args);
    }
    // Header records are 1024 bytes each, so the file size gives the number of messages: 7168
    // bytes make 7.
    std::size_t headers() const { return fs::file_size(paths.header_file(2)) / 1024; }
    // Records count from 1, so record 7 starts at 6 * 1024 = 6144. The sender's name opens the
    // record, and going through c_str() cuts it at the first zero byte.
    std::string from_of(std::size_t record) const {
        std::string h = read_file(paths.header_file(2));
        return std::string(h.c_str() + (record - 1) * 1024);
    }
};

const char* kReaderPrompt = "[Q]uit:";

TEST(JamToss, TossedEchomailIsListedAndReadInTheDoor) {
    ScratchDir dir("toss");
    Ftn ftn(dir / "ftn");
    Board board(dir / "board");

    std::string msgid = ftn.write_packet({"Alice Able", "All", "Hello", "Hello all.\nSecond line.\n", false, true});
    ftn.write_packet({"Bob Baker", "Alice Able", "Re: Hello", "\x01REPLY: " + msgid + "\nHi Alice.\n"});
    ftn.write_packet({"Carol Cole", "John Doe", "Just for you", "A private word.\n", true});
    ftn.write_packet({"Carol Cole", "Dave Dent", "Not for John", "Another private word.\n", true});
    ftn.write_packet({"J\xc3\xb6rg", "All", "Gr\xc3\xbc\xc3\x9f" "e",
                      "\x01" "CHRS: UTF-8 4\nGr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x82\xac\n"});
    ftn.write_packet({"Eve Early", "All", "Kludges",
                      "\x01TZUTC: 0100\n\x01PID: TestEd 1.0\nVisible text.\n\x01" "FLAGS: DIR\n"});
    ftn.toss();

    RunResult r = board.import(ftn.base(), {"--create", "FidoNet Test", "--network", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("6 new messages (numbers 1 to 6)"), std::string::npos) << r.out;

    Visit v(board.paths);
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    EXPECT_NE(v.row_with({"Current Conference: FidoNet Test <FidoNet>"}), "") << v.screen();
    EXPECT_NE(v.row_with({"Alice Able", "All", "Hello"}), "") << v.screen();
    EXPECT_NE(v.row_with({"Bob Baker", "Alice Able", "Hello"}), "") << v.screen();  // "Re: " stripped by the tosser
    EXPECT_NE(v.row_with({"Carol Cole", "John Doe", "Just for you"}), "") << v.screen();
    EXPECT_EQ(v.row_with({"Not for John"}), "") << v.screen();  // private to someone else
    EXPECT_NE(v.row_with({"J\u00f6rg", "Gr\u00fc\u00dfe"}), "") << v.screen();
    EXPECT_NE(v.row_with({"Eve Early", "Kludges"}), "") << v.screen();

    // The UTF-8 message in CP437 (the euro sign has no glyph there).
    ASSERT_TRUE(v.type("R", "Number [")) << v.screen();
    ASSERT_TRUE(v.type("5\r", kReaderPrompt)) << v.screen();
    EXPECT_NE(v.row_with({"From", "J\u00f6rg"}), "") << v.screen();
    EXPECT_NE(v.row_with({"Gr\u00fc\u00dfe aus K\u00f6ln ?"}), "") << v.screen();
    // Back along the list (message 4 is not in it), to the reply, which names the message
    // it answers.
    ASSERT_TRUE(v.type("-", "Number  : 3 ")) << v.screen();
    ASSERT_TRUE(v.type("-", "Number  : 2 ")) << v.screen();
    ASSERT_TRUE(v.wait(kReaderPrompt)) << v.screen();
    EXPECT_NE(v.row_with({"Hi Alice."}), "") << v.screen();
    EXPECT_NE(v.row_with({"Reply To: 1"}), "") << v.screen();
    // Kludges stay hidden; the tear and origin lines show.
    ASSERT_TRUE(v.type("Q", "Next Conf:")) << v.screen();
    ASSERT_TRUE(v.type("R", "Number [")) << v.screen();
    ASSERT_TRUE(v.type("6\r", kReaderPrompt)) << v.screen();
    EXPECT_NE(v.row_with({"Visible text."}), "") << v.screen();
    EXPECT_NE(v.row_with({" * Origin: Test point"}), "") << v.screen();
    for (const char* k : {"TZUTC", "PID", "FLAGS", "MSGID", "CHRS", "SEEN-BY", "PATH"})
        EXPECT_EQ(v.screen().find(k), std::string::npos) << k << "\n" << v.screen();
    // The reply and its original make one thread.
    ASSERT_TRUE(v.type("Q", "Next Conf:")) << v.screen();
    ASSERT_TRUE(v.type("T", "Number [1-4]")) << v.screen();  // four threads the caller sees
    std::string thread = v.row_with({"Hello"});
    ASSERT_NE(thread, "") << v.screen();
    EXPECT_EQ(thread.substr(thread.find_last_not_of(' ')), "2") << thread;
    ASSERT_TRUE(v.type("Q\r", "Next Conf:")) << v.screen();  // the thread prompt takes a line
    v.door().send_caller("Q");
    EXPECT_EQ(v.door().wait_exit(20), 0);

    // A second toss: only the new message comes in.
    ftn.write_packet({"Fred Fox", "All", "Second toss", "Later news.\n"});
    ftn.toss();
    r = board.import(ftn.base());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 new messages (numbers 7 to 7)"), std::string::npos) << r.out;
    EXPECT_EQ(board.headers(), 7u);
    EXPECT_EQ(board.from_of(7), "Fred Fox");
    Visit again(board.paths);
    ASSERT_TRUE(again.wait("Next Conf:")) << again.screen();
    EXPECT_NE(again.row_with({"Fred Fox", "Second toss"}), "") << again.screen();
    EXPECT_NE(again.row_with({"Alice Able", "Hello"}), "") << again.screen();
    again.door().send_caller("Q");
    EXPECT_EQ(again.door().wait_exit(20), 0);
}

TEST(JamToss, APostThroughTheNewsServerArrivesInTheConference) {
    ScratchDir dir("nntp");
    Ftn ftn(dir / "ftn");
    Board board(dir / "board");
    ftn.write_packet({"Alice Able", "All", "Hello", "Hello all.\n"});
    ftn.toss();
    ASSERT_EQ(board.import(ftn.base(), {"--create", "FidoNet Test"}).status, 0);

    NewsServer news(dir.path(), ftn.base());
    ASSERT_NE(news.port(), 0) << "jamnntpd did not start; its log: " << news.log();
    news.post("Nina News <nina@example.org>", "Via news", "Posted through NNTP, caf\xe9.\r\n");

    RunResult r = board.import(ftn.base());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1 new messages (numbers 2 to 2)"), std::string::npos) << r.out;
    ASSERT_EQ(board.headers(), 2u);
    EXPECT_EQ(board.from_of(2), "Nina News");
    std::string h = read_file(board.paths.header_file(2)).substr(1024, 1024);
    EXPECT_EQ(std::string(h.c_str() + 122), "Via news");
    std::int32_t offset, length;
    std::memcpy(&offset, h.data() + 295, 4);
    std::memcpy(&length, h.data() + 299, 4);
    std::string text = read_file(board.paths.text_file(2)).substr(static_cast<std::size_t>(offset),
                                                                   static_cast<std::size_t>(length));
    EXPECT_NE(text.find("Posted through NNTP, caf\x82.\r"), std::string::npos) << text;  // Latin-1 into CP437
    EXPECT_EQ(text.find('\x01'), std::string::npos) << text;
}

}  // namespace

// The same keys on two boards, one with the area imported into conference 2 and one with it
// linked there: every byte on the caller's line is the same. A toss while the linked
// conference's caller is in it is listed at the next entry into the conference.
TEST(JamToss, ALinkedConferenceShowsWhatTheImportShows) {
    ScratchDir dir("link");
    Ftn ftn(dir / "ftn");
    std::string msgid = ftn.write_packet({"Alice Able", "All", "Hello", "Hello all.\nSecond line.\n", false, true});
    ftn.write_packet({"Bob Baker", "Alice Able", "Re: Hello", "\x01REPLY: " + msgid + "\nHi Alice.\n"});
    ftn.write_packet({"Carol Cole", "John Doe", "Just for you", "A private word.\n", true});
    ftn.write_packet({"Carol Cole", "Dave Dent", "Not for John", "Another private word.\n", true});
    ftn.write_packet({"J\xc3\xb6rg", "All", "Gr\xc3\xbc\xc3\x9f" "e",
                      "\x01" "CHRS: UTF-8 4\nGr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln \xe2\x82\xac\n"});
    ftn.write_packet({"Eve Early", "All", "Kludges",
                      "\x01TZUTC: 0100\n\x01PID: TestEd 1.0\nVisible text.\n\x01" "FLAGS: DIR\n"});
    ftn.toss();

    Board imported(dir / "imported");
    RunResult r = imported.import(ftn.base(), {"--create", "FidoNet Test", "--network", "2"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Board linked(dir / "linked");
    // read only (no address): where the caller may write, the reader's prompt offers [R]eply
    r = linked.import(ftn.base(), {"--create", "FidoNet Test", "--network", "2", "--link"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(linked.headers(), 0u);  // the host's files stay an empty host conference

    // Keys and what to wait for after each: the list, the reader along the list and by
    // number, the thread list, conference selection and < and >.
    // A step waits for its texts in turn, the last its prompt, so that no key is typed ahead.
    const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {"", {"Next Conf:"}},
        {"R", {"Number ["}},
        {"5\r", {kReaderPrompt}},
        {"-", {"Number  : 3 ", kReaderPrompt}},
        {"-", {"Number  : 2 ", kReaderPrompt}},
        {"+", {"Number  : 3 ", kReaderPrompt}},
        {"Q", {"Next Conf:"}},
        {"R", {"Number ["}},
        {"6\r", {kReaderPrompt}},
        {"Q", {"Next Conf:"}},
        {"T", {"Number [1-4]"}},
        {"Q\r", {"Next Conf:"}},
        {"<", {"Conference: Local", "Next Conf:"}},
        {">", {"Conference: FidoNet Test", "Next Conf:"}},
        {"R", {"Number ["}},
        {"N\r", {kReaderPrompt}},
        {"Q", {"Next Conf:"}},
    };
    auto drive = [&](Board& b) {
        Visit v(b.paths);
        for (const auto& [keys, texts] : steps) {
            if (!keys.empty()) v.door().send_caller(keys);
            for (const auto& text : texts) EXPECT_TRUE(v.wait(text)) << "after " << keys << ":\n" << v.screen();
        }
        v.door().send_caller("Q");
        EXPECT_EQ(v.door().wait_exit(20), 0);
        return v.door().caller_bytes();
    };
    const std::string want = drive(imported);
    const std::string got = drive(linked);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(fs::exists(linked.paths.node_dir + "/JAMHDR.MB1"));  // the work files go at the end

    // Live: a toss while the caller is in the linked conference shows at the next entry.
    Visit v(linked.paths);
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    EXPECT_EQ(v.row_with({"Fred Fox"}), "") << v.screen();
    ftn.write_packet({"Fred Fox", "All", "Second toss", "Later news.\n"});
    ftn.toss();
    ASSERT_TRUE(v.type("<", "Conference: Local")) << v.screen();
    ASSERT_TRUE(v.type(">", "Fred Fox")) << v.screen();
    EXPECT_NE(v.row_with({"Fred Fox", "Second toss"}), "") << v.screen();
    v.door().send_caller("Q");
    EXPECT_EQ(v.door().wait_exit(20), 0);
}

// The caller's lastread record in the linked base's .JLR, as the JAM proposal lays it out
// (16 bytes: the CRC-32 of the lowercased name, the user number, the last-read and the
// highest-read message), kept as the caller reads; a pointer another JAM reader raised there
// is the pointer at the next entry.
TEST(JamToss, TheLastReadRecordIsSharedWithOtherJamReaders) {
    ScratchDir dir("lastread");
    Ftn ftn(dir / "ftn");
    for (int i = 1; i <= 6; ++i)
        ftn.write_packet({"Alice Able", "All", "Note " + std::to_string(i), "Note number " + std::to_string(i) + ".\n"});
    ftn.toss();
    Board linked(dir / "linked");
    RunResult r = linked.import(ftn.base(), {"--create", "FidoNet Test", "--link"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string jlr = ftn.base() + ".jlr";
    fs::remove(jlr);  // made by the first pointer write

    // JAM's CRC-32 of "john doe", bit by bit: reflected polynomial, all ones first, not inverted.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : std::string("john doe")) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    auto record = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        std::string out;
        for (std::uint32_t v : {a, b, c, d})
            for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
        return out;
    };

    {
        Visit v(linked.paths);
        ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
        EXPECT_NE(v.row_with({"Last: NONE"}), "") << v.screen();
        ASSERT_TRUE(v.type("R", "Number [")) << v.screen();
        ASSERT_TRUE(v.type("2\r", kReaderPrompt)) << v.screen();
        ASSERT_TRUE(v.type("+", "Number  : 3 ")) << v.screen();
        ASSERT_TRUE(v.wait(kReaderPrompt)) << v.screen();
        ASSERT_TRUE(v.type("Q", "Next Conf:")) << v.screen();
        EXPECT_NE(v.row_with({"Last: 3"}), "") << v.screen();
        v.door().send_caller("Q");
        EXPECT_EQ(v.door().wait_exit(20), 0);
    }
    // John Doe is user record 2 on this board.
    EXPECT_EQ(read_file(jlr), record(crc, 2, 3, 3));

    // Another reader beside the caller's record: Mary's record first, John's raised to 5.
    write_text(jlr, record(0x12345678u, 9, 1, 1) + record(crc, 2, 5, 5));
    Visit v(linked.paths);
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    EXPECT_NE(v.row_with({"Last: 5"}), "") << v.screen();
    ASSERT_TRUE(v.type("R", "Number [")) << v.screen();
    ASSERT_TRUE(v.type("N\r", "Number  : 5 ")) << v.screen();  // the pointer's message
    ASSERT_TRUE(v.type("+", "Number  : 6 ")) << v.screen();
    ASSERT_TRUE(v.wait(kReaderPrompt)) << v.screen();
    ASSERT_TRUE(v.type("Q", "Next Conf:")) << v.screen();
    EXPECT_NE(v.row_with({"Last: 6"}), "") << v.screen();
    v.door().send_caller("Q");
    EXPECT_EQ(v.door().wait_exit(20), 0);
    EXPECT_EQ(read_file(jlr), record(0x12345678u, 9, 1, 1) + record(crc, 2, 6, 6));
}

// A .JLR that is damaged stays exactly as it is; the caller reads on with the pointer file's
// pointer.
TEST(JamToss, ADamagedLastReadFileIsLeftAsItIs) {
    ScratchDir dir("lastread-bad");
    Ftn ftn(dir / "ftn");
    for (int i = 1; i <= 3; ++i) ftn.write_packet({"Alice Able", "All", "Note " + std::to_string(i), "Note.\n"});
    ftn.toss();
    Board linked(dir / "linked");
    ASSERT_EQ(linked.import(ftn.base(), {"--create", "FidoNet Test", "--link"}).status, 0);
    const std::string jlr = ftn.base() + ".jlr";
    const std::string damaged = std::string(20, '\x07');
    write_text(jlr, damaged);
    Visit v(linked.paths);
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    ASSERT_TRUE(v.type("R", "Number [")) << v.screen();
    ASSERT_TRUE(v.type("2\r", kReaderPrompt)) << v.screen();
    ASSERT_TRUE(v.type("Q", "Next Conf:")) << v.screen();
    EXPECT_NE(v.row_with({"Last: 2"}), "") << v.screen();
    v.door().send_caller("Q");
    EXPECT_EQ(v.door().wait_exit(20), 0);
    EXPECT_EQ(read_file(jlr), damaged);
    const std::string log = read_file(linked.paths.node_dir + "/VARNELLE.LOG");
    EXPECT_NE(log.find("no whole number of 16-byte lastread records"), std::string::npos) << log;
}

namespace {

// The linked conference's board over a tossed area: conference 2, linked, as the caller's
// current conference.
struct LinkedArea {
    Ftn ftn;
    Board board;
    LinkedArea(const ScratchDir& dir, int messages) : ftn(dir / "ftn"), board(dir / "linked") {
        for (int i = 1; i <= messages; ++i)
            ftn.write_packet({"Alice Able", "All", "Note " + std::to_string(i), "Note number " + std::to_string(i) + ".\n"});
        ftn.toss();
        RunResult r = board.import(ftn.base(), {"--create", "FidoNet Test", "--link"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    std::string base_bytes() const {
        return read_file(ftn.base() + ".jhr") + read_file(ftn.base() + ".jdx") + read_file(ftn.base() + ".jdt");
    }
};

// Leaves the list for conference 1 and comes back: the linked conference entered again.
bool enter_again(Visit& v) { return v.type("<", "Conference: Local") && v.type(">", "Conference: FidoNet Test"); }

// Another process holding JAM's write lock on the .JHR (as a tosser does for its update)
// until it goes.
class WriterLock {
public:
    explicit WriterLock(const std::string& jhr) {
        int to_parent[2];
        if (::pipe(to_child_) != 0 || ::pipe(to_parent) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(jhr.c_str(), O_RDWR);
            struct flock fl{};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_len = 1;
            char c = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'L' : 'E';
            (void)!::write(to_parent[1], &c, 1);
            (void)!::read(to_child_[0], &c, 1);  // holds the lock until told or the test ends
            ::_exit(0);
        }
        char c = 0;
        held_ = ::read(to_parent[0], &c, 1) == 1 && c == 'L';
        ::close(to_parent[0]);
        ::close(to_parent[1]);
    }
    ~WriterLock() {
        (void)!::write(to_child_[1], "x", 1);
        ::waitpid(pid_, nullptr, 0);
        ::close(to_child_[0]);
        ::close(to_child_[1]);
    }
    bool held() const { return held_; }

private:
    int to_child_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace

// A message deleted in the base, by its attribute or by its index record, is gone from the
// list at the next entry, and stays gone.
TEST(JamToss, AMessageDeletedInTheBaseIsHiddenFromThenOn) {
    struct Case {
        const char* how;
        void (*remove)(const std::string& base, std::size_t position);
    };
    const Case cases[] = {
        {"deleted attribute",
         [](const std::string& base, std::size_t position) {
             std::string jdx = read_file(base + ".jdx");
             std::uint32_t offset;
             std::memcpy(&offset, jdx.data() + position * 8 + 4, 4);
             std::fstream jhr(base + ".jhr", std::ios::in | std::ios::out | std::ios::binary);
             jhr.seekg(offset + 52 + 3);
             const int top = jhr.get();
             jhr.seekp(offset + 52 + 3);
             jhr.put(static_cast<char>(top | 0x80));  // attribute bit 31: deleted
         }},
        {"index record emptied",
         [](const std::string& base, std::size_t position) {
             std::fstream jdx(base + ".jdx", std::ios::in | std::ios::out | std::ios::binary);
             jdx.seekp(static_cast<std::streamoff>(position * 8 + 4));
             jdx.write("\xFF\xFF\xFF\xFF", 4);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ScratchDir dir("deleted");
        LinkedArea area(dir, 3);
        Visit v(area.board.paths);
        ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
        ASSERT_NE(v.row_with({"Alice Able", "Note 2"}), "") << v.screen();
        c.remove(area.ftn.base(), 1);
        ASSERT_TRUE(enter_again(v)) << v.screen();
        ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
        EXPECT_EQ(v.row_with({"Note 2"}), "") << v.screen();
        EXPECT_NE(v.row_with({"Alice Able", "Note 3"}), "") << v.screen();
        ASSERT_TRUE(enter_again(v)) << v.screen();
        ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
        EXPECT_EQ(v.row_with({"Note 2"}), "") << v.screen();
        v.door().send_caller("Q");
        EXPECT_EQ(v.door().wait_exit(20), 0);
    }
}

// A door entering the linked conference again and again while crashmail tosses into it: every
// entry succeeds, every listed message is whole, the count never goes back, and the last
// entry lists every message tossed.
TEST(JamToss, EntriesWhileTheTosserWritesNeverListAHalfWrittenMessage) {
    ScratchDir dir("busy");
    LinkedArea area(dir, 1);
    constexpr int kTosses = 12;  // one message each, all on the list's first page
    Visit v(area.board.paths);
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    std::atomic<bool> tossed{false};
    std::thread tosser([&] {
        for (int i = 2; i <= kTosses + 1; ++i) {
            area.ftn.write_packet({"Alice Able", "All", "Note " + std::to_string(i), "Note number " + std::to_string(i) + ".\n"});
            area.ftn.toss();
        }
        tossed = true;
    });
    int last_count = 1;
    auto check_page = [&] {
        for (int r = 3; r <= 17; ++r) {
            const std::string row = v.door().caller().row(r);
            if (row.find_first_not_of(' ') == std::string::npos) continue;
            EXPECT_TRUE(row.find("Alice Able") != std::string::npos && row.find("Note ") != std::string::npos)
                << "row " << r << ": " << row << "\n" << v.screen();
        }
        const std::string counts = v.row_with({"Number of Messages: "});
        const int count = std::atoi(counts.c_str() + counts.find(": ") + 2);
        EXPECT_GE(count, last_count) << counts;
        last_count = count;
    };
    for (int entries = 0; entries < 500 && !tossed; ++entries) {
        ASSERT_TRUE(enter_again(v)) << v.screen();
        ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
        check_page();
    }
    tosser.join();
    ASSERT_TRUE(enter_again(v)) << v.screen();
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    check_page();
    EXPECT_EQ(last_count, kTosses + 1) << v.screen();
    v.door().send_caller("Q");
    EXPECT_EQ(v.door().wait_exit(20), 0);
}

// A message posted through the news server into the linked base is listed at the caller's
// next entry into the conference.
TEST(JamToss, APostThroughTheNewsServerIsListedInTheLinkedConference) {
    ScratchDir dir("nntp-linked");
    LinkedArea area(dir, 1);
    NewsServer news(dir.path(), area.ftn.base());
    ASSERT_NE(news.port(), 0) << "jamnntpd did not start; its log: " << news.log();
    Visit v(area.board.paths);
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    EXPECT_EQ(v.row_with({"Via news"}), "") << v.screen();
    news.post("Nina News <nina@example.org>", "Via news", "Posted through NNTP, caf\xe9.\r\n");
    ASSERT_TRUE(enter_again(v)) << v.screen();
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    EXPECT_NE(v.row_with({"Nina News", "Via news"}), "") << v.screen();
    ASSERT_TRUE(v.type("R", "Number [")) << v.screen();
    ASSERT_TRUE(v.type("2\r", kReaderPrompt)) << v.screen();
    EXPECT_NE(v.row_with({"Posted through NNTP, caf\u00e9."}), "") << v.screen();  // Latin-1 shown in CP437
    v.door().send_caller("Q");
    ASSERT_TRUE(v.wait("Next Conf:")) << v.screen();
    v.door().send_caller("Q");
    EXPECT_EQ(v.door().wait_exit(20), 0);
}

// A base a writer keeps locked for longer than entry waits (10 s): the run-time error path for
// a conference that cannot be read (error 62), the diagnostics naming the .JHR, nothing of
// the base changed.
TEST(JamToss, ABaseLockedLongerThanEntryWaitsIsTheErrorPath) {
    ScratchDir dir("locked");
    LinkedArea area(dir, 2);
    const std::string before = area.base_bytes();
    WriterLock lock(area.ftn.base() + ".jhr");
    ASSERT_TRUE(lock.held());
    Visit v(area.board.paths);
    EXPECT_EQ(v.door().wait_exit(40), 1) << v.screen();
    const std::string err = read_file(area.board.paths.node_dir + "/PORTICO.ERR");
    EXPECT_NE(err.find("ERROR #  62  in Line"), std::string::npos) << err;
    const std::string log = read_file(area.board.paths.node_dir + "/VARNELLE.LOG");
    EXPECT_NE(log.find(area.ftn.base() + ".jhr stays locked"), std::string::npos) << log;
    EXPECT_EQ(area.base_bytes(), before);
}
