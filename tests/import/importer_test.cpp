// halvic-import as a sysop runs it, on boards from the board writer and bases from the JAM
// writer: the mapping into the host's headers, incremental runs by number through purges and
// packs, deletions, bad bases that leave the host's files untouched, runs that stop half way
// or fill the disk, symlinks, the lock between importers, networks, and --create.
#include <sys/file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "board/demo_board.h"
#include "browser/browser_state.h"
#include "browser/conf_select.h"
#include "browser/host_files.h"
#include "import/importer.h"
#include "jam/jam_base.h"
#include "import/jam_writer.h"
#include "import_fixture.h"
#include "platform/node_lock.h"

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

std::vector<std::string> senders(const std::vector<MessageHeader>& h) {
    std::vector<std::string> v;
    for (std::size_t i = 2; i < h.size(); ++i) v.push_back(h[i].from);  // after the host's two
    return v;
}

std::vector<std::string> writers(int first, int last) {
    std::vector<std::string> v;
    for (int i = first; i <= last; ++i) v.push_back("Writer " + std::to_string(i));
    return v;
}

// A purge that keeps the numbers: the base's first number moves up, and the run goes on from
// the last number it took, not from the index position.
TEST(Import, APurgeThatKeepsTheNumbersLosesNothing) {
    Fixture fx("purge");
    jam::write_base(fx.base, numbered(100));
    ASSERT_EQ(fx.import().status, 0);
    jam::write_base(fx.base, numbered(80, 31), 31);  // 1 to 30 purged, 101 to 110 tossed
    auto r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("10 new messages (numbers 142 to 151), 0 flagged deleted"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    auto h = fx.headers();
    EXPECT_EQ(senders(h), writers(1, 110));

    // Deletions are followed by number: JAM 105 is the base's 75th record now.
    auto v = numbered(80, 31);
    v[105 - 31].attribute |= jam::kAttrDeleted;
    jam::write_base(fx.base, v, 31);
    r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("no new messages, 1 flagged deleted"), std::string::npos) << r.out;
    h = fx.headers();
    for (std::size_t i = 2; i < h.size(); ++i)
        EXPECT_EQ((h[i].flags & kFlagDeleted) != 0, h[i].from == "Writer 105") << i;
}

// A pack that renumbers: the messages taken before are found again by their fingerprints, the
// first new one is taken, and a later deletion flags the host's copy of the right message.
TEST(Import, APackThatRenumbersIsFollowed) {
    Fixture fx("renumber");
    auto v = numbered(10);
    jam::write_base(fx.base, v);
    ASSERT_EQ(fx.import().status, 0);
    v[2].attribute |= jam::kAttrDeleted;
    v[4].attribute |= jam::kAttrDeleted;
    jam::write_base(fx.base, v);
    ASSERT_EQ(fx.import().status, 0);

    // The pack drops Writer 3 and 5 and numbers the rest from 1; then one more is tossed.
    std::vector<WriteMessage> packed;
    for (int i : {1, 2, 4, 6, 7, 8, 9, 10}) packed.push_back(numbered(1, i)[0]);
    packed.push_back(numbered(1, 11)[0]);
    jam::write_base(fx.base, packed);
    auto r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 new messages (numbers 52 to 52), 0 flagged deleted"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("8 of the 10 messages imported before are still in it"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("from JAM number 9 on are new"), std::string::npos) << r.err;
    EXPECT_EQ(senders(fx.headers()), writers(1, 11));

    packed[5].attribute |= jam::kAttrDeleted;  // JAM 6 now: Writer 8
    jam::write_base(fx.base, packed);
    r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("no new messages, 1 flagged deleted"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    auto h = fx.headers();
    for (std::size_t i = 2; i < h.size(); ++i) {
        bool deleted =
            h[i].from == "Writer 3" || h[i].from == "Writer 5" || h[i].from == "Writer 8";
        EXPECT_EQ((h[i].flags & kFlagDeleted) != 0, deleted) << h[i].from;
    }
}

// A state file of the first version, which counted index positions, goes on by number.
TEST(Import, AStateFileOfTheFirstVersionIsStillRead) {
    Fixture fx("v1state");
    jam::write_base(fx.base, numbered(5, 31), 31);
    ASSERT_EQ(fx.import().status, 0);
    // The state as the first version wrote it: positions 0 to 4 were JAM 31 to 35.
    auto le32 = [](std::string& s, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    std::string key =
        std::filesystem::weakly_canonical(std::filesystem::absolute(fx.base)).string();
    std::string v1 = "VJIS";
    le32(v1, 1);
    le32(v1, static_cast<std::uint32_t>(key.size()));
    v1 += key;
    le32(v1, 5);  // the next position
    le32(v1, 5);
    for (std::uint32_t i = 0; i < 5; ++i) {
        le32(v1, i);
        le32(v1, 31 + i);
        le32(v1, 3 + i);
        le32(v1, 42 + i);
    }
    le32(v1, 0);  // no batch in progress
    std::ofstream(fx.board.mwork + "/" + import::legacy_state_file_name(fx.base, 1),
                  std::ios::binary | std::ios::trunc)
        << v1;

    auto v = numbered(5, 33);  // 31 and 32 purged, 36 and 37 tossed, 34 deleted
    v[1].attribute |= jam::kAttrDeleted;
    jam::write_base(fx.base, v, 33);
    auto r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 new messages (numbers 47 to 48), 1 flagged deleted"), std::string::npos)
        << r.out;
    auto h = fx.headers();
    EXPECT_EQ(senders(h), writers(31, 37));
    for (std::size_t i = 2; i < h.size(); ++i)
        EXPECT_EQ((h[i].flags & kFlagDeleted) != 0, h[i].from == "Writer 34") << i;
}

// Machines that share the board over a network file system mount it at paths of their own:
// the same base at another path is the same base, and nothing of it is imported twice: a
// base is known by its path from the board. A state file an importer before named by the
// absolute path is taken over.
TEST(Import, TheSameBaseAtAnotherPathImportsNothingTwice) {
    const struct {
        const char* what;
        const char* base;        // below the mount
        bool old_state_name;     // the state file as an importer before named it
    } kCases[] = {
        {"a base under the board", "board/JAM/echo", false},
        {"a base beside the board", "jam/echo", false},
        {"a state file named by the absolute path", "jam/echo", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("mounts");
        const std::string first = dir / "machine-a";
        const std::string second = dir / "machine-b";
        std::filesystem::create_directories(first);
        small_board(first + "/board");
        std::filesystem::create_directories(std::filesystem::path(first + "/" + c.base).parent_path());
        jam::write_base(first + "/" + c.base, numbered(3));
        const auto import_at = [&](const std::string& mount) {
            return run_import({mount + "/" + c.base, "--board", mount + "/board", "--conference", "1"});
        };
        auto r = import_at(first);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_NE(r.out.find("3 new messages"), std::string::npos) << r.out;
        const std::string mwork = first + "/board/MWORK/";
        if (c.old_state_name) {
            std::filesystem::rename(mwork + import::state_file_name(first + "/" + c.base, first + "/board", 1),
                                    mwork + import::legacy_state_file_name(first + "/" + c.base, 1));
            // its key as such an importer wrote it: the absolute path
            std::string bytes = read_file(mwork + import::legacy_state_file_name(first + "/" + c.base, 1));
            const std::string abs = std::filesystem::weakly_canonical(first + "/" + c.base).string();
            const std::uint32_t old_len = static_cast<std::uint32_t>(bytes[8] & 0xFF) |
                                          static_cast<std::uint32_t>(bytes[9] & 0xFF) << 8;
            std::string fixed = bytes.substr(0, 8);
            for (int k = 0; k < 4; ++k) fixed += static_cast<char>(abs.size() >> (8 * k));
            fixed += abs + bytes.substr(12 + old_len);
            std::ofstream(mwork + import::legacy_state_file_name(first + "/" + c.base, 1),
                          std::ios::binary | std::ios::trunc)
                << fixed;
            r = import_at(first);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.out.find("no new messages"), std::string::npos) << r.out;
            EXPECT_FALSE(std::filesystem::exists(mwork + import::legacy_state_file_name(first + "/" + c.base, 1)));
        }
        // the other machine: the same files under another mount point
        std::filesystem::rename(first, second);
        r = import_at(second);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("no new messages"), std::string::npos) << r.out;
        EXPECT_EQ(read_headers(second + "/board/MWORK/M0001.HDR").size(), 5u) << "2 of the board's, 3 imported";
    }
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

// A header that cannot be read is skipped for good; a text past the .JDT's end is not there
// yet, so the run stops before it and takes it once it is.
TEST(Import, ACorruptHeaderIsSkippedForGoodAndAMissingTextStopsTheRun) {
    Fixture fx("corrupt");
    auto v = numbered(4);
    v[1].signature = std::string("XXXX");
    v[2].txt_offset = 1u << 30;
    jam::write_base(fx.base, v);
    auto r = fx.import();
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("message 2 skipped for good"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ends at message 3: its text"), std::string::npos) << r.err;
    auto h = fx.headers();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[2].from, "Writer 1");

    v[2].txt_offset.reset();  // the base mended
    jam::write_base(fx.base, v);
    r = fx.import();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("message 2"), std::string::npos) << r.err;  // behind the run for good
    h = fx.headers();
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h[3].from, "Writer 3");
    EXPECT_EQ(h[4].from, "Writer 4");
}

// A .JDT cut short, or texts a writer has not put down yet behind their headers: the run ends
// at the first message without its text (exit status 1, the reason said) and the next run
// after the mend takes every message once.
TEST(Import, AMessageWhoseTextIsNotThereYetIsTakenByTheNextRun) {
    struct Case {
        const char* name;
        double keep;  // the part of the .JDT left
    } cases[] = {{"empty .JDT", 0.0}, {"half-cut .JDT", 0.5}, {"the last text missing", 0.97}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx("shortjdt");
        jam::write_base(fx.base, numbered(6));
        const std::string jdt = fx.base + ".jdt", whole = read_file(jdt);
        std::filesystem::resize_file(
            jdt, static_cast<std::uintmax_t>(static_cast<double>(whole.size()) * c.keep));
        auto r = fx.import();
        EXPECT_EQ(r.status, 1) << r.err;
        auto h = fx.headers();
        ASSERT_GE(h.size(), 2u);
        ASSERT_LT(h.size(), 8u);
        for (std::size_t i = 2; i < h.size(); ++i)
            EXPECT_EQ(h[i].from, "Writer " + std::to_string(i - 1));
        std::string stop = "ends at message " + std::to_string(h.size() - 1) + ": its text";
        EXPECT_NE(r.err.find(stop), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("lies past the end of"), std::string::npos) << r.err;
        EXPECT_EQ(fx.total(1), static_cast<std::int32_t>(h.size()));

        std::ofstream(jdt, std::ios::binary | std::ios::trunc) << whole;
        r = fx.import();
        ASSERT_EQ(r.status, 0) << r.err;
        h = fx.headers();
        ASSERT_EQ(h.size(), 8u);
        for (std::size_t i = 2; i < h.size(); ++i) {
            EXPECT_EQ(h[i].from, "Writer " + std::to_string(i - 1));
            EXPECT_EQ(fx.text(1, h[i]),
                      "Message " + std::to_string(i - 1) + "\r--- \r * Origin: Test (2:200/1)\r");
        }
    }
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

// A run killed at some point of its batches (or finding the disk full) and the run after it:
// every parent whose reply landed carries "<HAS REPLIES>", and no other message does. The
// first 100 messages come in an earlier run, so replies of the interrupted run answer
// messages of earlier runs, of earlier batches and of their own batch.
TEST(Import, AnInterruptedRunLosesNoReplyFlag) {
    const int count = static_cast<int>(import::kImportBatch) + 700;
    auto v = numbered(count);
    std::map<int, bool> has_replies;  // by JAM number
    for (int i = 3; i <= count; i += 3) {
        int parent = static_cast<int>((static_cast<long>(i) * 7919) % (i - 1)) + 1;
        v[i - 1].reply_to = static_cast<std::uint32_t>(parent);
        has_replies[parent] = true;
    }
    struct Case {
        std::optional<long> limit;  // bytes any one file may reach
        bool killed;
        std::optional<double> kill_after_s{};  // SIGKILL at a moment of the run
    };
    std::vector<Case> cases = {
        {3 * 1024 * 1024, true}, {8600000, true}, {8400000, false}, {8600000, false}};
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    for (int k = 0; k < 4; ++k)  // anywhere in the texts or headers of either batch
        cases.push_back({std::uniform_int_distribution<long>(200000, 9000000)(random), true});
    for (int k = 0; k < 4; ++k)  // at any moment, between writes too (the run may also end first)
        cases.push_back(
            {std::nullopt, true, std::uniform_real_distribution<double>(0.0, 0.25)(random)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit ? "file size limit " + std::to_string(*c.limit) +
                                   (c.killed ? ", killed" : ", disk full")
                             : "SIGKILL after " + std::to_string(*c.kill_after_s) + " s");
        Fixture fx("replyflags");
        jam::write_base(fx.base, std::vector<WriteMessage>(v.begin(), v.begin() + 100));
        ASSERT_EQ(fx.import().status, 0);
        jam::write_base(fx.base, v);
        auto r = fx.import(1, {},
                           RunLimits{.file_size_bytes = c.limit,
                                     .ignore_sigxfsz = !c.killed,
                                     .kill_after_s = c.kill_after_s});
        if (c.limit) {
            EXPECT_NE(r.status, 0) << r.err;
        }
        r = fx.import();
        ASSERT_EQ(r.status, 0) << r.err;
        auto h = fx.headers();
        ASSERT_EQ(h.size(), static_cast<std::size_t>(count + 2));
        int wrong = 0;
        for (int i = 1; i <= count; ++i) {
            bool flagged = (h[static_cast<std::size_t>(i + 1)].flags & kFlagHasReplies) != 0;
            if (flagged != has_replies.count(i) && ++wrong <= 5)
                ADD_FAILURE() << "JAM " << i
                              << (flagged ? " flagged without a reply"
                                          : " has a reply but no flag");
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Import, CreateLaysUsersSpmOutAgain) {
    Fixture fx("create");
    jam::write_base(fx.base, numbered(2));
    std::string spm_before = read_file(fx.board.mwork + "/USERS.SPM");
    ASSERT_EQ(spm_before.size(), 2u * 2 * 13);
    auto r =
        fx.import(3, {"--create", "FidoNet Chat", "--network", "3", "--private", "--level", "20"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string conf = read_file(fx.board.mwork + "/MCONF.DAT");
    ASSERT_EQ(conf.size(), 3u * 1024);
    EXPECT_EQ(std::string(conf.c_str() + 2048), "FidoNet Chat");
    EXPECT_EQ(static_cast<unsigned char>(conf[2048 + 41]), 20);
    EXPECT_EQ(static_cast<unsigned char>(conf[2048 + 51]), 0x02);  // menu 3: OtherNet, network 2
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

// A running door holds its node's lock; work files an ended visit left are no sign of one.
TEST(Import, CreateRefusedWhileADoorMayHoldTheBoard) {
    struct Case {
        const char* name;
        const char* work_file;  // in node 1's directory
        bool hold_node_lock;    // the test process holds node 1's lock, as a running door does
        bool drop_node_dir;     // no node directory to be found
        const char* words;      // of the refusal; nullptr: --create succeeds
    } cases[] = {
        {"a stale list work file", "M0001.MB1", false, false, nullptr},
        {"a stale thread work file", "THREADS.MB1", false, false, nullptr},
        {"a door holding the node's lock", nullptr, true, false,
         "is in use: a door holds its lock"},
        {"a door holding the lock beside a work file", "M0001.MB1", true, false,
         "varnelle.lck (process "},
        {"no node directory", nullptr, false, true, "--node-dir"},
        {"too far", nullptr, false, false, "the next one is 3"},
        {"a network the board lacks", nullptr, false, false,
         "network 4 is not on the door's network menu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx("refuse");
        jam::write_base(fx.base, numbered(1));
        if (c.work_file) std::ofstream(fx.board.node_dir + "/" + c.work_file) << "x";
        if (c.drop_node_dir) std::filesystem::remove(fx.board.node_dir + "/SYSDAT2.DAT");
        NodeLockResult lock;
        if (c.hold_node_lock) {
            lock = node_lock_take(fx.board.node_dir);
            ASSERT_EQ(lock.status, NodeLockStatus::kTaken);
        }
        auto before = fx.host_files();
        std::string name = c.name;
        auto r = name == "a network the board lacks"
                     ? fx.import(3, {"--create", "New", "--network", "4"})
                     : fx.import(name == "too far" ? 4 : 3, {"--create", "New"});
        if (!c.words) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(fx.headers(3).size(), 1u);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        if (c.hold_node_lock) {
            EXPECT_NE(r.err.find("node directory " +
                                 std::filesystem::canonical(fx.board.node_dir).string()),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos)
                << r.err;
        }
        EXPECT_TRUE(fx.host_files() == before);
    }
}

// No file is written through a symlink: the run refuses, naming the link, and what it points
// at keeps every byte.
TEST(Import, ASymlinkInPlaceOfAFileIsRefused) {
    struct Case {
        const char* name;
        std::string (*file)(const Fixture& fx);
        std::vector<std::string> more;
    } cases[] = {
        {"state file",
         [](const Fixture& fx) {
             return fx.board.mwork + "/" + import::state_file_name(fx.base, fx.board.root, 1);
         },
         {}},
        {"header file", [](const Fixture& fx) { return fx.board.header_file(1); }, {}},
        {"text file", [](const Fixture& fx) { return fx.board.text_file(1); }, {}},
        {"conference file", [](const Fixture& fx) { return fx.board.mwork + "/MCONF.DAT"; }, {}},
        {"pointer file, --create",
         [](const Fixture& fx) { return fx.board.mwork + "/USERS.SPM"; },
         {"--create", "New"}},
        {"lock file", [](const Fixture& fx) { return fx.board.mwork + "/M0001.LCK"; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx("symlink");
        jam::write_base(fx.base, numbered(2));
        ASSERT_EQ(fx.import().status, 0);
        jam::write_base(fx.base, numbered(4));
        const std::string file = c.file(fx), target = fx.dir / "elsewhere";
        std::ofstream(file, std::ios::app).flush();  // the lock file is made by the first run
        std::filesystem::rename(file, target);
        std::filesystem::create_symlink(target, file);
        const std::string target_bytes = read_file(target);
        auto more = c.more;
        more.push_back("--dry-run");
        auto dry = fx.import(c.more.empty() ? 1 : 3, more);
        EXPECT_EQ(dry.status, 1) << dry.out;
        auto r = fx.import(c.more.empty() ? 1 : 3, c.more);
        EXPECT_EQ(dry.err, r.err);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(file + " is a symbolic link"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(target), target_bytes);
        EXPECT_TRUE(std::filesystem::is_symlink(file));
    }
}

// --network takes what the door's network menu shows, number or name, and the door names the
// new conference's network as the menu does; --list-networks prints that menu. A dry run
// refuses what the real run refuses, with the same words and exit status.
TEST(Import, NetworksAreNumberedAsTheDoorsMenuShowsThem) {
    ScratchDir dir("networks");
    auto paths = board::write_board(dir / "board", board::demo_board(3));
    const std::string base = dir / "echo";
    jam::write_base(base, numbered(1));
    browser = BrowserState{};
    browser.message_work_directory = paths.mwork + "/";
    browser.conference_file_path = paths.mwork + "/MCONF.DAT";

    auto list = run_import({"--list-networks", paths.root});
    ASSERT_EQ(list.status, 0) << list.err;
    std::string menu = " 1 - Local\n";
    for (std::int64_t k = 1; k <= network_count(); ++k)
        menu += network_menu_line(k, network_name(static_cast<int>(k))) + "\n";
    EXPECT_EQ(list.out, menu);
    EXPECT_EQ(list.out, " 1 - Local\n 2 - HalvicNet\n 3 - FidoLink\n 4 - RetroMail\n");

    struct Case {
        const char* network;
        const char* tag;    // the door's tag of the new conference; nullptr: refused
        const char* words;  // of the refusal
    } cases[] = {
        {"1", "", nullptr},
        {"2", " <HalvicNet>", nullptr},
        {"3", " <FidoLink>", nullptr},
        {"4", " <RetroMail>", nullptr},
        {"retromail", " <RetroMail>", nullptr},
        {"LOCAL", "", nullptr},
        {"5", nullptr,
         "network 5 is not on the door's network menu (1 Local, 2 HalvicNet, 3 FidoLink, 4 "
         "RetroMail"},
        {"0", nullptr, "network 0 is not on the door's network menu"},
        {"Nowhere Net", nullptr, "network Nowhere Net is not on the door's network menu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.network);
        const int n = static_cast<int>(read_file(paths.mwork + "/MCONF.DAT").size() / 1024) + 1;
        std::vector<std::string> args = {base,
                                         "--board",
                                         paths.root,
                                         "--conference",
                                         std::to_string(n),
                                         "--create",
                                         std::string("Net ") + c.network,
                                         "--network",
                                         c.network};
        auto dry_args = args;
        dry_args.push_back("--dry-run");
        auto dry = run_import(dry_args);
        auto r = run_import(args);
        EXPECT_EQ(dry.status, r.status) << dry.err;
        if (!c.tag) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
            EXPECT_EQ(dry.err, r.err);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(network_tag(n), c.tag);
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
