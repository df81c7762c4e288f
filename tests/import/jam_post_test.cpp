// The JAM message writer: its subfields and text, a reply read back by the project's JAM reader
// with the original's reply chain, JAM's lock (busy after the wait), two processes posting at
// once, a full disk and a symbolic link that leave the base as it was.
#include "jam/jam_post.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "jam/jam_base.h"
#include "import/jam_writer.h"
#include "import_fixture.h"

namespace varnelle::jam_post {
namespace {

using import_test::ScratchDir;

Post reply_post(const std::string& base, std::uint32_t reply_to) {
    return Post{.base_path = base,
                .from = "John Smith",
                .to = "Alice Able",
                .subject = "Re: Hello",
                .lines = {" AA> Hi there", "", "Hello to you too."},
                .address = "2:250/1",
                .origin = "Test Board",
                .program = "Varnelle 1.1",
                .reply_to = reply_to,
                .now = 1700000000};
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct BaseImage {
    std::string jhr, jdt, jdx;
    bool operator==(const BaseImage&) const = default;
};
BaseImage image(const std::string& b) { return {file_text(b + ".jhr"), file_text(b + ".jdt"), file_text(b + ".jdx")}; }

TEST(JamPost, CrcTzutcAndText) {
    EXPECT_EQ(jam_crc("123456789"), 0x340BC6D9u);  // CRC-32's check value, not inverted
    EXPECT_EQ(jam_crc("Alice Able"), jam_crc("alice able"));
    EXPECT_EQ(jam_crc(""), 0xFFFFFFFFu);

    struct {
        int minutes;
        const char* value;
    } zones[] = {{0, "0000"}, {60, "0100"}, {-300, "-0500"}, {330, "0530"}, {-570, "-0930"}};
    for (const auto& z : zones) EXPECT_EQ(tzutc_value(z.minutes), z.value) << z.minutes;

    const std::string kludges = "\x01" "CHRS: CP437 2\r\x01" "TZUTC: 0100\r";
    struct {
        std::vector<std::string> lines;
        std::string origin;
        std::string text;
    } texts[] = {
        {{"One", "", "Three"}, "Test Board", kludges + "One\r\rThree\r--- Varnelle 1.1\r * Origin: Test Board (2:250/1)\r"},
        {{}, "", kludges + "--- Varnelle 1.1\r * Origin:  (2:250/1)\r"},
        // the origin text cut so that the line holds 79 characters
        {{"x"}, std::string(100, 'o'), kludges + "x\r--- Varnelle 1.1\r * Origin: " + std::string(58, 'o') + " (2:250/1)\r"},
    };
    for (const auto& t : texts) {
        Post p = reply_post("", 0);
        p.lines = t.lines;
        p.origin = t.origin;
        EXPECT_EQ(message_text(p, 60), t.text);
    }
}

TEST(JamPost, SubfieldsOfANewMessageAndOfAReply) {
    struct {
        const char* name;
        std::string reply_msgid;
        std::vector<Subfield> expected;
    } cases[] = {
        {"new", "",
         {{kOAddress, "2:250/1"}, {kMsgId, "2:250/1 6553f100"}, {kPid, "Varnelle 1.1"},
          {kSenderName, "John Smith"}, {kReceiverName, "Alice Able"}, {kSubject, "Re: Hello"}}},
        {"reply", "2:200/2 1234abcd",
         {{kOAddress, "2:250/1"}, {kMsgId, "2:250/1 6553f100"}, {kReplyId, "2:200/2 1234abcd"},
          {kPid, "Varnelle 1.1"}, {kSenderName, "John Smith"}, {kReceiverName, "Alice Able"},
          {kSubject, "Re: Hello"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = message_subfields(
            reply_post("", 0), {.msgid = "2:250/1 6553f100", .reply_msgid = c.reply_msgid, .utc_offset_minutes = -300});
        ASSERT_EQ(got.size(), c.expected.size());
        EXPECT_LE(got.size(), 7u);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, c.expected[i].id) << i;
            EXPECT_EQ(got[i].data, c.expected[i].data) << i;
        }
    }
    const auto bytes = encode_subfields({{kSubject, "Hi"}, {kPid, ""}});
    const std::vector<std::byte> want = {std::byte{6}, {}, {}, {}, std::byte{2}, {}, {}, {},
                                         std::byte{'H'}, std::byte{'i'},
                                         std::byte{7}, {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(bytes, want);
}

// Two replies to one original and a new message, read back by the JAM reader: every field as
// written, the reply chain (the original's first reply, then the first reply's next), the
// index's receiver CRC and the base header's counts.
TEST(JamPost, TheReaderReadsBackWhatWasWritten) {
    ScratchDir dir("post");
    const std::string b = dir / "base";
    jam::WriteMessage original{.from = "Alice Able", .to = "All", .subject = "Hello", .text = "Hi there\r"};
    original.subfields = {{jam::kMsgId, "2:200/2 1234abcd"}};
    jam::WriteMessage other{.from = "Bob", .to = "All", .subject = "Other", .text = "x\r"};
    jam::write_base(b, {original, other}, 10);
    const auto before = jam::Base(b).fixed();

    const PostResult r1 = post_message(reply_post(b, 10));
    ASSERT_EQ(r1.status, PostStatus::kSaved) << r1.error;
    EXPECT_EQ(r1.number, 12u);
    const PostResult r2 = post_message(reply_post(b, 10));
    ASSERT_EQ(r2.status, PostStatus::kSaved) << r2.error;
    EXPECT_EQ(r2.number, 13u);
    Post fresh = reply_post(b, 0);
    fresh.to = "All";
    fresh.subject = "New";
    const PostResult r3 = post_message(fresh);
    ASSERT_EQ(r3.status, PostStatus::kSaved) << r3.error;

    jam::Base base(b);
    ASSERT_EQ(base.index().size(), 5u);
    EXPECT_EQ(base.fixed().active_msgs, before.active_msgs + 3);
    EXPECT_EQ(base.fixed().mod_counter, before.mod_counter + 3);
    EXPECT_EQ(base.header_at(0).header->reply_1st, 12u);
    EXPECT_EQ(base.header_at(1).header->reply_1st, 0u);

    std::set<std::string> msgids;
    struct {
        std::size_t position;
        std::uint32_t reply_to, reply_next;
        const char* to;
        const char* replyid;
    } cases[] = {{2, 10, 13, "Alice Able", "2:200/2 1234abcd"}, {3, 10, 0, "Alice Able", "2:200/2 1234abcd"},
                 {4, 0, 0, "All", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        const auto d = base.header_at(c.position);
        ASSERT_TRUE(d.header) << d.error;
        const jam::MessageHeader& h = *d.header;
        EXPECT_EQ(h.message_number, base.number_of(c.position));
        EXPECT_EQ(h.reply_to, c.reply_to);
        EXPECT_EQ(h.reply_next, c.reply_next);
        EXPECT_EQ(h.attribute, kAttrLocal | kAttrTypeEcho);
        EXPECT_EQ(base.index()[c.position].user_crc, jam_crc(c.to));
        EXPECT_EQ(h.find(jam::kSenderName)->data, "John Smith");
        EXPECT_EQ(h.find(jam::kReceiverName)->data, c.to);
        EXPECT_EQ(h.find(jam::kOAddress)->data, "2:250/1");
        EXPECT_EQ(h.find(jam::kPid)->data, "Varnelle 1.1");
        EXPECT_LE(h.subfields.size(), 7u);
        const std::string msgid = h.find(jam::kMsgId)->data;
        EXPECT_EQ(msgid.size(), std::string("2:250/1 ").size() + 8) << msgid;
        EXPECT_EQ(msgid.rfind("2:250/1 ", 0), 0u) << msgid;
        EXPECT_EQ(h.msgid_crc, jam_crc(msgid));
        msgids.insert(msgid);
        if (c.replyid != nullptr) {
            ASSERT_NE(h.find(jam::kReplyId), nullptr);
            EXPECT_EQ(h.find(jam::kReplyId)->data, c.replyid);
            EXPECT_EQ(h.reply_crc, jam_crc(c.replyid));
        } else {
            EXPECT_EQ(h.find(jam::kReplyId), nullptr);
        }
        // written in local time: the clock's seconds plus the zone's difference
        std::time_t t = 1700000000;
        std::tm local{};
        localtime_r(&t, &local);
        EXPECT_EQ(h.date_written, static_cast<std::uint32_t>(t + local.tm_gmtoff));
        Post p = reply_post(b, 0);
        EXPECT_EQ(base.text_of(h), message_text(p, static_cast<int>(local.tm_gmtoff / 60)));
    }
    EXPECT_EQ(msgids.size(), 3u) << "serials repeat within the base";
}

// A child holds JAM's lock as a tosser would: the post waits, then says the base is busy and
// leaves it alone; once the lock is free the same post lands.
TEST(JamPost, BusyWhileAnotherWriterHoldsTheLock) {
    ScratchDir dir("busy");
    const std::string b = dir / "base";
    jam::write_base(b, {jam::WriteMessage{.from = "A", .to = "All", .subject = "S", .text = "t\r"}});
    const BaseImage was = image(b);
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open((b + ".jhr").c_str(), O_RDWR);
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        char c = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'L' : 'E';
        (void)::write(to_parent[1], &c, 1);
        (void)::read(to_child[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    const PostResult busy = post_message(reply_post(b, 1), 0.3);
    EXPECT_EQ(busy.status, PostStatus::kBusy);
    EXPECT_NE(busy.error.find("base.jhr"), std::string::npos) << busy.error;
    EXPECT_TRUE(image(b) == was);
    (void)::write(to_child[1], "x", 1);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(post_message(reply_post(b, 1)).status, PostStatus::kSaved);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

// Two nodes posting at the same moment, many times over: every message lands whole, with its
// own number and its own MSGID, and the counts add up.
TEST(JamPost, TwoProcessesPostingAtOnceBothLand) {
    ScratchDir dir("two");
    const std::string b = dir / "base";
    jam::write_base(b, {jam::WriteMessage{.from = "A", .to = "All", .subject = "S", .text = "t\r"}});
    constexpr int kEach = 25;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
        kids[k] = ::fork();
        if (kids[k] == 0) {
            char c;
            (void)::read(go[0], &c, 1);  // both start together
            for (int i = 0; i < kEach; ++i) {
                Post p = reply_post(b, 1);
                p.now = 0;
                p.lines = {"node " + std::to_string(k) + " message " + std::to_string(i)};
                if (post_message(p, 30).status != PostStatus::kSaved) ::_exit(1);
            }
            ::_exit(0);
        }
    }
    ASSERT_EQ(::write(go[1], "xx", 2), 2);
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(::waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(go[0]);
    ::close(go[1]);

    jam::Base base(b);
    ASSERT_EQ(base.index().size(), 1u + 2 * kEach);
    EXPECT_EQ(base.fixed().active_msgs, 1u + 2 * kEach);
    std::set<std::string> texts, msgids;
    std::uint32_t chain = base.header_at(0).header->reply_1st;
    std::size_t chained = 0;
    for (; chain != 0 && chained <= 2 * kEach; ++chained)
        chain = base.header_at(chain - base.fixed().base_msg_num).header->reply_next;
    EXPECT_EQ(chained, 2u * kEach) << "the reply chain lost a reply";
    for (std::size_t i = 1; i < base.index().size(); ++i) {
        const auto d = base.header_at(i);
        ASSERT_TRUE(d.header) << d.error;
        EXPECT_EQ(d.header->message_number, base.number_of(i));
        texts.insert(*base.text_of(*d.header));
        msgids.insert(d.header->find(jam::kMsgId)->data);
    }
    EXPECT_EQ(texts.size(), 2u * kEach);
    EXPECT_EQ(msgids.size(), 2u * kEach);
}

// The disk fills while the header is appended (the text went in already): the post fails
// naming the file, and the base's three files are byte for byte as they were. A symbolic link
// in a file's place is refused the same way.
TEST(JamPost, AFailedWriteLeavesTheBaseAsItWas) {
    ScratchDir dir("full");
    const std::string b = dir / "base";
    jam::WriteMessage original{.from = "Alice", .to = "All", .subject = "Hello", .text = "t\r"};
    original.subfields = {{jam::kMsgId, "2:200/2 1234abcd"}};
    jam::write_base(b, {original});
    const BaseImage was = image(b);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // room for the text in the .JDT, none for the header in the .JHR
        const rlim_t limit = static_cast<rlim_t>(was.jhr.size() + 20);
        struct rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        const PostResult p = post_message(reply_post(b, 1));
        const std::string out = std::to_string(static_cast<int>(p.status)) + " " + p.error;
        (void)::write(result[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(result[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(result[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(out.rfind(std::to_string(static_cast<int>(PostStatus::kFailed)) + " cannot write ", 0), 0u) << out;
    EXPECT_NE(out.find("base.jhr"), std::string::npos) << out;
    EXPECT_TRUE(image(b) == was) << "the base changed";

    std::filesystem::rename(b + ".jdt", dir / "elsewhere.jdt");
    std::filesystem::create_symlink(dir / "elsewhere.jdt", b + ".jdt");
    const PostResult linked = post_message(reply_post(b, 1));
    EXPECT_EQ(linked.status, PostStatus::kFailed);
    EXPECT_NE(linked.error.find("symbolic link"), std::string::npos) << linked.error;
    EXPECT_EQ(file_text(dir / "elsewhere.jdt"), was.jdt);
    EXPECT_EQ(file_text(b + ".jhr"), was.jhr);
}

}  // namespace
}  // namespace varnelle::jam_post
