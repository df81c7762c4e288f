// halvic-import as a sysop runs it, on boards from the board writer and bases from the JAM
// writer: the mapping into the host's headers, incremental runs, deletions, bad bases that
// leave the host's files untouched, runs that stop half way or fill the disk, the lock
// between importers, and --create with its new layout of USERS.SPM.
#include <sys/file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "import/importer.h"
#include "import/jam_base.h"
#include "import/jam_writer.h"
#include "import_fixture.h"

namespace varnelle::import_test {
namespace {

using jam::WriteMessage;

WriteMessage jam_msg(std::string from, std::string subject, std::string text = "Text\r") {
    return WriteMessage{.from = std::move(from), .to = "All", .subject = std::move(subject), .text = std::move(text)};
}

std::vector<WriteMessage> numbered(int count, int first = 1) {
    std::vector<WriteMessage> v;
    for (int i = first; i < first + count; ++i)
        v.push_back(jam_msg("Writer " + std::to_string(i), "Subject " + std::to_string(i % 7),
                            "Message " + std::to_string(i) + "\r--- \r * Origin: Test (2:200/1)\r"));
    return v;
}

struct Fixture {
    ScratchDir dir;
    board::BoardPaths board;
    std::string base;
    explicit Fixture(const std::string& tag) : dir(tag), board(small_board(dir / "board")), base(dir / "echo") {}
    RunResult import(int conference = 1, std::vector<std::string> more = {}, const RunLimits& limits = {}) {
        std::vector<std::string> args = {base, "--board", board.root, "--conference", std::to_string(conference)};
        args.insert(args.end(), more.begin(), more.end());
        return run_import(args, limits);
    }
    std::vector<MessageHeader> headers(int conference = 1) { return read_headers(board.header_file(conference)); }
    std::string text(int conference, const MessageHeader& h) { return text_of(board.text_file(conference), h); }
    std::int32_t total(int conference) {
        std::string c = read_file(board.mwork + "/MCONF.DAT");
        std::int32_t v;
        std::memcpy(&v, c.data() + (conference - 1) * 1024 + 47, 4);
        return v;
    }
    // Every host file's bytes, to see that a failed run left them as they were.
    std::map<std::string, std::string> host_files() {
        std::map<std::string, std::string> m;
        for (const auto& f : std::filesystem::directory_iterator(board.mwork))
            if (f.path().extension() != ".LCK") m[f.path().filename().string()] = read_file(f.path().string());
        return m;
    }
};

TEST(Import, MessagesMappedOntoTheHostsHeaders) {
    Fixture fx("map");
    auto first = jam_msg("Alice Able", "Hello", "\x01MSGID: 2:200/2 1\rHello all.\rSEEN-BY: 200/1\r--- Tear\r");
    first.date_written = 852121860;  // 01-01-97 12:31
    first.subfields = {{jam::kMsgId, "2:200/2 1"}};
    auto reply = jam_msg("Bob Baker", "Hello", "Hi Alice.\r");
    reply.reply_to = 1;
    auto secret = jam_msg("Carol Cole", "Just for you");
    secret.attribute |= jam::kAttrPrivate;
    auto utf8 = jam_msg("J\xc3\xb6rg", "Gr\xc3\xbc\xc3\x9f" "e", "K\xc3\xb6ln \xe2\x82\xac\r");
    utf8.subfields = {{jam::kFtsKludge, "CHRS: UTF-8 4"}};
    auto by_msgid = jam_msg("Dan Dee", "Hello", "Me too.\r");  // a reply known by its REPLY kludge alone
    by_msgid.subfields = {{jam::kReplyId, "2:200/2 1"}};
    jam::write_base(fx.base, {first, reply, secret, utf8, by_msgid});

    auto r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("5 new messages (numbers 42 to 46)"), std::string::npos) << r.out;
    auto h = fx.headers();
    ASSERT_EQ(h.size(), 7u);  // the host's two, then the base's five
    struct Case {
        std::size_t record;
        std::int32_t number;
        const char* from;
        const char* subject;
        std::int32_t reply_to;
        std::uint8_t flags;
        std::string text;
    } cases[] = {
        {2, 42, "Alice Able", "Hello", 0, kFlagEcho | kFlagHasReplies, "Hello all.\r--- Tear\r"},
        {3, 43, "Bob Baker", "Hello", 42, kFlagEcho, "Hi Alice.\r"},
        {4, 44, "Carol Cole", "Just for you", 0, kFlagEcho | kFlagPrivate, "Text\r"},
        {5, 45, "J\x94rg", "Gr\x81\xe1" "e", 0, kFlagEcho, "K\x94ln ?\r"},
        {6, 46, "Dan Dee", "Hello", 42, kFlagEcho, "Me too.\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const auto& m = h[c.record];
        EXPECT_EQ(m.message_number, c.number);
        EXPECT_EQ(m.from, c.from);
        EXPECT_EQ(m.to, "All");
        EXPECT_EQ(m.subject, c.subject);
        EXPECT_EQ(m.reply_to, c.reply_to);
        EXPECT_EQ(m.flags, c.flags);
        EXPECT_EQ(fx.text(1, m), c.text);
    }
    EXPECT_EQ(h[2].date, "01-01-97");
    EXPECT_EQ(h[0].from, "Host Writer");  // the host's own messages as they were
    EXPECT_EQ(fx.text(1, h[1]), "Written by the host\r");
    EXPECT_EQ(fx.total(1), 2 + 5);
}

TEST(Import, SecondRunTakesOnlyWhatIsNewAndFollowsDeletions) {
    Fixture fx("again");
    auto v = numbered(3);
    jam::write_base(fx.base, v);
    ASSERT_EQ(fx.import().status, 0);
    auto none = fx.import();
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("no new messages"), std::string::npos) << none.out;
    EXPECT_EQ(fx.headers().size(), 5u);

    // The tosser adds two and the sysop deletes the second; a news server's reply repeats a
    // number in its header.
    auto more = numbered(2, 4);
    more[1].number = 4;
    v.insert(v.end(), more.begin(), more.end());
    v[1].attribute |= jam::kAttrDeleted;
    jam::write_base(fx.base, v);
    auto r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 new messages (numbers 45 to 46), 1 flagged deleted"), std::string::npos) << r.out;
    auto h = fx.headers();
    ASSERT_EQ(h.size(), 7u);
    std::vector<std::string> from;
    for (const auto& m : h) from.push_back(m.from);
    EXPECT_EQ(from, (std::vector<std::string>{"Host Writer", "Host Writer", "Writer 1", "Writer 2", "Writer 3",
                                              "Writer 4", "Writer 5"}));
    EXPECT_TRUE(h[3].flags & kFlagDeleted);
    EXPECT_FALSE(h[2].flags & kFlagDeleted);
    EXPECT_EQ(fx.text(1, h[6]), "Message 5\r--- \r * Origin: Test (2:200/1)\r");
    EXPECT_EQ(fx.total(1), 7);
}

TEST(Import, BadBasesLeaveTheHostsFilesUntouched) {
    struct Case {
        const char* name;
        void (*damage)(const std::string& base);
        const char* words;
    } cases[] = {
        {"missing", [](const std::string& b) { std::filesystem::remove(b + ".jhr"); }, "echo.jhr"},
        {"truncated", [](const std::string& b) { std::filesystem::resize_file(b + ".jhr", 100); }, "truncated"},
        {"bad signature",
         [](const std::string& b) {
             std::fstream f(b + ".jhr", std::ios::in | std::ios::out | std::ios::binary);
             f.write("MAJ", 3);
         },
         "no JAM signature"},
        {"index and headers disagree", [](const std::string& b) { std::filesystem::resize_file(b + ".jhr", 1200); },
         "echo.jdx record 2 (message 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx("bad");
        jam::write_base(fx.base, numbered(3));
        c.damage(fx.base);
        auto before = fx.host_files();
        auto r = fx.import();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_TRUE(fx.host_files() == before) << "the host's files changed";
    }
}

TEST(Import, ACorruptMessageIsSkippedAndTheRestImported) {
    Fixture fx("corrupt");
    auto v = numbered(4);
    v[1].signature = std::string("XXXX");
    v[2].txt_offset = 1u << 30;
    jam::write_base(fx.base, v);
    auto r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("message 2 skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("message 3 skipped"), std::string::npos) << r.err;
    auto h = fx.headers();
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[2].from, "Writer 1");
    EXPECT_EQ(h[3].from, "Writer 4");
}

TEST(Import, TwoImportersExcludeEachOther) {
    Fixture fx("lock");
    jam::write_base(fx.base, numbered(2));
    int fd = ::open((fx.board.mwork + "/M0001.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another importer at work on conference 1
    auto r = fx.import();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another halvic-import is importing into conference 1"), std::string::npos) << r.err;
    EXPECT_EQ(fx.headers().size(), 2u);
    EXPECT_EQ(fx.import(2).status, 0);  // another conference is free
    ::close(fd);
    EXPECT_EQ(fx.import().status, 0);
    EXPECT_EQ(fx.headers().size(), 4u);
}

// The run is killed part way (its file size limit reached) or finds the disk full: the
// conference holds a whole prefix, and the next run completes it without duplicates.
TEST(Import, ARunStoppedHalfWayIsCompletedByTheNext) {
    const int count = static_cast<int>(import::kImportBatch) + 500;  // two batches
    struct Case {
        const char* name;
        bool killed;
        long limit;  // bytes any one file may reach
    } cases[] = {
        {"killed in the text of the first batch", true, 100000},
        {"killed in the headers of the first batch", true, 3 * 1024 * 1024},
        {"killed in the second batch", true, 8600000},
        {"disk full in the headers", false, 5 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx("stop");
        jam::write_base(fx.base, numbered(count));
        auto r = fx.import(1, {}, RunLimits{.file_size_bytes = c.limit, .ignore_sigxfsz = !c.killed});
        if (c.killed) {
            EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("disk full"), std::string::npos) << r.err;
        }
        // What a door sees now: whole headers of a prefix of the base, each with its text.
        auto mid = fx.headers();
        ASSERT_LT(mid.size(), static_cast<std::size_t>(count + 2));
        for (std::size_t i = 2; i < mid.size(); ++i)
            ASSERT_EQ(mid[i].from, "Writer " + std::to_string(i - 1)) << i;
        if (!c.killed) {
            EXPECT_EQ(fx.total(1), static_cast<std::int32_t>(mid.size()));
        }

        auto again = fx.import();
        ASSERT_EQ(again.status, 0) << again.err;
        auto h = fx.headers();
        ASSERT_EQ(h.size(), static_cast<std::size_t>(count + 2));
        for (std::size_t i = 2; i < h.size(); ++i) {
            ASSERT_EQ(h[i].from, "Writer " + std::to_string(i - 1)) << i;
            ASSERT_EQ(h[i].message_number, static_cast<std::int32_t>(40 + i)) << i;
        }
        EXPECT_EQ(fx.text(1, h.back()), "Message " + std::to_string(count) + "\r--- \r * Origin: Test (2:200/1)\r");
        EXPECT_EQ(fx.total(1), count + 2);
        EXPECT_NE(fx.import().out.find("no new messages"), std::string::npos);
    }
}

TEST(Import, CreateLaysUsersSpmOutAgain) {
    Fixture fx("create");
    jam::write_base(fx.base, numbered(2));
    std::string spm_before = read_file(fx.board.mwork + "/USERS.SPM");
    ASSERT_EQ(spm_before.size(), 2u * 2 * 13);
    auto r = fx.import(3, {"--create", "FidoNet Chat", "--network", "2", "--private", "--level", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string conf = read_file(fx.board.mwork + "/MCONF.DAT");
    ASSERT_EQ(conf.size(), 3u * 1024);
    EXPECT_EQ(std::string(conf.c_str() + 2048), "FidoNet Chat");
    EXPECT_EQ(static_cast<unsigned char>(conf[2048 + 41]), 20);
    EXPECT_EQ(static_cast<unsigned char>(conf[2048 + 51]), 0x02);          // network 2
    EXPECT_EQ(static_cast<unsigned char>(conf[2048 + 53]), 0x01 | 0x02);   // networked, private
    EXPECT_EQ(fx.total(3), 2);
    std::string spm = read_file(fx.board.mwork + "/USERS.SPM");
    ASSERT_EQ(spm.size(), 2u * 3 * 13);
    // User u's record for conference n is (u - 1) x count + n: every old record moved whole.
    for (int u = 1; u <= 2; ++u) {
        for (int n = 1; n <= 2; ++n)
            EXPECT_EQ(spm.substr(((u - 1) * 3 + n - 1) * 13, 13), spm_before.substr(((u - 1) * 2 + n - 1) * 13, 13))
                << u << " " << n;
        EXPECT_EQ(spm.substr(((u - 1) * 3 + 2) * 13, 13), std::string(13, '\0'));
    }
    EXPECT_EQ(fx.headers(3).size(), 2u);
}

// A --create that stopped between its renames: the next run of any import completes it, or
// drops it when nothing had changed yet.
TEST(Import, ACreateThatStoppedHalfWayIsSettledByTheNextRun) {
    struct Case {
        const char* name;
        bool pointer_file_renamed;
    } cases[] = {{"stopped before the renames", false}, {"stopped between the renames", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx("settle");
        jam::write_base(fx.base, numbered(1));
        const std::string conf = fx.board.mwork + "/MCONF.DAT", spm = fx.board.mwork + "/USERS.SPM";
        const std::string old_conf = read_file(conf), old_spm = read_file(spm);
        ASSERT_EQ(fx.import(3, {"--create", "New"}).status, 0);
        const std::string new_conf = read_file(conf), new_spm = read_file(spm);
        // Put the board back as the stopped run left it.
        std::ofstream(conf, std::ios::binary | std::ios::trunc) << old_conf;
        std::ofstream(conf + ".new", std::ios::binary) << new_conf;
        std::ofstream(spm, std::ios::binary | std::ios::trunc) << (c.pointer_file_renamed ? new_spm : old_spm);
        if (!c.pointer_file_renamed) std::ofstream(spm + ".new", std::ios::binary) << new_spm;

        auto r = fx.import(1);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("an earlier --create stopped"), std::string::npos) << r.err;
        // (the import into conference 1 changed its total; the records after it are compared)
        EXPECT_EQ(read_file(conf).substr(1024), (c.pointer_file_renamed ? new_conf : old_conf).substr(1024));
        EXPECT_EQ(read_file(spm).size(), (c.pointer_file_renamed ? new_spm : old_spm).size());
        EXPECT_FALSE(std::filesystem::exists(conf + ".new"));
        EXPECT_FALSE(std::filesystem::exists(spm + ".new"));
    }
}

TEST(Import, CreateRefusedWhileADoorMayHoldTheBoard) {
    struct Case {
        const char* name;
        const char* work_file;  // in node 1's directory
        bool drop_node_dir;     // no node directory to be found
        const char* words;
    } cases[] = {
        {"a list work file", "M0001.MB1", false, "M0001.MB1: a visit is in progress"},
        {"a thread work file", "THREADS.MB1", false, "THREADS.MB1"},
        {"no node directory", nullptr, true, "--node-dir"},
        {"too far", nullptr, false, "the next one is 3"},
        {"a network the board lacks", nullptr, false, "network 3 is not in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx("refuse");
        jam::write_base(fx.base, numbered(1));
        if (c.work_file) std::ofstream(fx.board.node_dir + "/" + c.work_file) << "x";
        if (c.drop_node_dir) std::filesystem::remove(fx.board.node_dir + "/SYSDAT2.DAT");
        auto before = fx.host_files();
        std::string name = c.name;
        auto r = name == "a network the board lacks" ? fx.import(3, {"--create", "New", "--network", "3"})
                                                     : fx.import(name == "too far" ? 4 : 3, {"--create", "New"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_TRUE(fx.host_files() == before);
    }
}

TEST(Import, DryRunChangesNothing) {
    Fixture fx("dry");
    jam::write_base(fx.base, numbered(2));
    auto before = fx.host_files();
    auto r = fx.import(3, {"--create", "New", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("would make conference 3 \"New\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("would import 2 new messages"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("JAM 2: Writer 2 -> All: Subject 2"), std::string::npos) << r.out;
    EXPECT_TRUE(fx.host_files() == before);
}

}  // namespace
}  // namespace varnelle::import_test
