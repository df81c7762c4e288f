// The JAM reader on bases from the test writer: fields and subfields, numbering by index
// position, what real writers get wrong read tolerantly, bases that cannot be read refused
// with the file named, and JAM's lock on the .JHR.
#include "jam/jam_base.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <span>

#include "import/jam_writer.h"
#include "import_fixture.h"

namespace varnelle::jam {
namespace {

using import_test::ScratchDir;

WriteMessage msg(std::string subject, std::string text = "Text\r") {
    return WriteMessage{.from = "Alice Able", .to = "All", .subject = std::move(subject), .text = std::move(text)};
}

TEST(JamBase, FieldsSubfieldsAndNumbersByIndexPosition) {
    ScratchDir dir("jam");
    auto first = msg("First", "One\rTwo\r");
    first.attribute = kAttrPrivate | kAttrTypeEcho;
    first.date_written = 0x6b2dc09e;
    first.subfields = {{kFtsKludge, "CHRS: UTF-8 4"}, {kMsgId, "2:200/2 1234abcd"}};
    auto second = msg("Second");
    second.number = 100;  // a writer that repeated or made up the header's number
    second.reply_to = 100;
    auto third = msg("Third");
    third.number = 100;
    write_base(dir / "base", {first, second, WriteMessage{.in_index = false}, third}, 100);

    Base base(dir / "base");
    ASSERT_EQ(base.index().size(), 4u);
    EXPECT_EQ(base.fixed().base_msg_num, 100u);
    struct Case {
        std::size_t position;
        std::uint32_t number;
        const char* subject;
        const char* text;
    } cases[] = {{0, 100, "First", "One\rTwo\r"}, {1, 101, "Second", "Text\r"}, {3, 103, "Third", "Text\r"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject);
        auto d = base.header_at(c.position);
        ASSERT_TRUE(d.header) << d.error;
        EXPECT_EQ(base.number_of(c.position), c.number);
        ASSERT_NE(d.header->find(kSubject), nullptr);
        EXPECT_EQ(d.header->find(kSubject)->data, c.subject);
        EXPECT_EQ(d.header->find(kSenderName)->data, "Alice Able");
        EXPECT_EQ(base.text_of(*d.header), c.text);
    }
    auto h = *base.header_at(0).header;
    EXPECT_EQ(h.attribute, kAttrPrivate | kAttrTypeEcho);
    EXPECT_EQ(h.date_written, 0x6b2dc09eu);
    EXPECT_EQ(h.find(kFtsKludge)->data, "CHRS: UTF-8 4");
    EXPECT_EQ(base.header_at(1).header->reply_to, 100u);
    auto none = base.header_at(2);  // an index record without a header: no message, no error
    EXPECT_FALSE(none.header);
    EXPECT_EQ(none.error, "");
}

// Subfields as real writers leave them: the reader takes what lies within the record and the
// file, and never reads past either.
TEST(JamBase, SubfieldsReadUpToTheRecordsEnd) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> subfield_len;
        bool last_in_file;
        std::vector<std::string> subjects;  // subject subfields found
        std::string sender;
    } cases[] = {
        // a news server's length that runs past the end of the .JHR
        {"length past the file", 5000, true, {"Subject"}, "Alice Able"},
        // a length shorter than the subfields: those past it are not read; the cut one is cut
        {"length cuts the sender", 8 + 4, false, {}, "Alic"},
        {"no subfields", 0, false, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("sub");
        auto m = msg("Subject");
        m.subfield_len = c.subfield_len;
        std::vector<WriteMessage> v{m};
        if (!c.last_in_file) v.push_back(msg("Next"));
        write_base(dir / "base", v);
        Base base(dir / "base");
        auto d = base.header_at(0);
        ASSERT_TRUE(d.header) << d.error;
        std::vector<std::string> subjects;
        for (const auto& s : d.header->subfields)
            if (s.lo_id == kSubject) subjects.push_back(s.data);
        EXPECT_EQ(subjects, c.subjects);
        const Subfield* from = d.header->find(kSenderName);
        EXPECT_EQ(from ? from->data : "", c.sender);
    }
}

// A base of a few mebibytes read header by header, in index order and by jumps back and
// forth: every header, one larger than the reader's window among them and the last one's
// subfields running past the file's end, as decoded from the whole .JHR.
TEST(JamBase, HeadersReadInPiecesAsFromTheWholeFile) {
    ScratchDir dir("window");
    std::vector<WriteMessage> v;
    for (int i = 0; i < 9000; ++i) {
        auto m = msg("Subject " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 's'));
        m.subfields = {{kMsgId, "2:200/2 " + std::to_string(i)}};
        if (i == 4000) m.subfields.push_back({kFtsKludge, std::string(std::size_t{3} << 19, 'k')});
        if (i == 8999) m.subfield_len = 1u << 30;
        v.push_back(std::move(m));
    }
    write_base(dir / "base", v);
    const std::string jhr = import_test::read_file(dir / "base.jhr");
    const auto image = std::as_bytes(std::span(jhr));
    ASSERT_GT(jhr.size(), std::size_t{3} << 20);
    Base base(dir / "base");
    std::vector<std::size_t> order;
    for (std::size_t pos = 0; pos < v.size(); ++pos) order.push_back(pos);
    for (std::size_t pos = v.size(); pos-- > 0;) order.push_back(pos);
    for (std::size_t k = 0; k < 3000; ++k) order.push_back(k * 7919 % v.size());
    for (std::size_t pos : order) {
        SCOPED_TRACE(pos);
        const auto got = base.header_at(pos);
        const auto want = decode_message_header(image, base.index()[pos].hdr_offset);
        ASSERT_TRUE(got.header) << got.error;
        ASSERT_TRUE(want.header) << want.error;
        EXPECT_EQ(got.header->txt_offset, want.header->txt_offset);
        ASSERT_EQ(got.header->subfields.size(), want.header->subfields.size());
        for (std::size_t i = 0; i < got.header->subfields.size(); ++i) {
            EXPECT_EQ(got.header->subfields[i].lo_id, want.header->subfields[i].lo_id);
            ASSERT_EQ(got.header->subfields[i].data, want.header->subfields[i].data) << i;
        }
        EXPECT_EQ(got.header->find(kSubject)->data, v[pos].subject);
    }
}

TEST(JamBase, SingleMessagesThatCannotBeRead) {
    ScratchDir dir("bad");
    auto bad_sig = msg("Bad signature");
    bad_sig.signature = std::string("JAX\0", 4);
    auto far_text = msg("Far text");
    far_text.txt_offset = 1000000;
    auto long_text = msg("Long text");
    long_text.txt_len = 0xFFFFFFF0;
    write_base(dir / "base", {bad_sig, far_text, long_text, msg("Good")});
    Base base(dir / "base");
    auto d0 = base.header_at(0);
    EXPECT_FALSE(d0.header);
    EXPECT_NE(d0.error.find("no JAM signature"), std::string::npos) << d0.error;
    for (std::size_t pos : {1u, 2u}) {
        auto d = base.header_at(pos);
        ASSERT_TRUE(d.header) << d.error;
        EXPECT_FALSE(base.text_of(*d.header)) << pos;
    }
    EXPECT_EQ(base.text_of(*base.header_at(3).header), "Text\r");
}

std::string file_bytes(const std::string& p) { return import_test::read_file(p); }
void put_file(const std::string& p, const std::string& b) { std::ofstream(p, std::ios::binary | std::ios::trunc) << b; }

// Bases that cannot be read at all: a BaseError that names the file (and the record).
TEST(JamBase, BasesThatCannotBeReadNameTheFile) {
    struct Case {
        const char* name;
        void (*damage)(const std::string& base);
        const char* file;   // ends the named file
        const char* words;  // in the message
    } cases[] = {
        {"missing header file", [](const std::string& b) { std::remove((b + ".jhr").c_str()); }, ".jhr", "cannot open"},
        {"missing index", [](const std::string& b) { std::remove((b + ".jdx").c_str()); }, ".jdx", "cannot open"},
        {"zero-length base",
         [](const std::string& b) {
             for (const char* e : {".jhr", ".jdx", ".jdt"}) put_file(b + e, "");
         },
         ".jhr", "shorter than the 1024-byte"},
        {"truncated fixed header", [](const std::string& b) { put_file(b + ".jhr", file_bytes(b + ".jhr").substr(0, 600)); },
         ".jhr", "truncated"},
        {"bad signature",
         [](const std::string& b) {
             auto s = file_bytes(b + ".jhr");
             s[2] = 'X';
             put_file(b + ".jhr", s);
         },
         ".jhr", "no JAM signature"},
        {"index cut inside a record", [](const std::string& b) { put_file(b + ".jdx", file_bytes(b + ".jdx") + "abc"); },
         ".jdx", "record 3 is cut short"},
        {"headers cut off the header file",
         [](const std::string& b) { put_file(b + ".jhr", file_bytes(b + ".jhr").substr(0, 1100)); }, ".jdx",
         "record 2 (message 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("broken");
        std::string b = dir / "base";
        write_base(b, {msg("One"), msg("Two")});
        c.damage(b);
        try {
            Base base(b);
            ADD_FAILURE() << "read without an error";
        } catch (const BaseError& e) {
            std::string what = e.what();
            EXPECT_NE(what.find(b + c.file), std::string::npos) << what;
            EXPECT_NE(what.find(c.words), std::string::npos) << what;
        }
    }
}

TEST(JamBase, UpperCaseExtensionsAreFound) {
    ScratchDir dir("upper");
    write_base(dir / "base", {msg("One")});
    for (const char* e : {"jhr", "jdx", "jdt", "jlr"}) {
        std::string up = e;
        for (char& ch : up) ch = static_cast<char>(ch - 32);
        std::filesystem::rename(dir / ("base." + std::string(e)), dir / ("base." + up));
    }
    Base base(dir / "base");
    EXPECT_EQ(base.jhr_name(), dir / "base.JHR");
    EXPECT_EQ(base.header_at(0).header->find(kSubject)->data, "One");
}

// A writer holds byte 0 of the .JHR (as a tosser does for its whole update): the reader
// waits for it, and gives up with a clear message when it is held too long.
TEST(JamBase, WaitsForTheWritersLock) {
    ScratchDir dir("lock");
    std::string b = dir / "base";
    write_base(b, {msg("One")});
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open((b + ".jhr").c_str(), O_RDWR);
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_len = 1;
        char c = ::fcntl(fd, F_SETLK, &fl) == 0 ? 'L' : 'E';
        (void)::write(to_parent[1], &c, 1);
        (void)::read(to_child[0], &c, 1);  // holds the lock until told
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    try {
        Base base(b, 0.3);
        ADD_FAILURE() << "read under a writer's lock";
    } catch (const BaseError& e) {
        EXPECT_NE(std::string(e.what()).find("stays locked"), std::string::npos) << e.what();
    }
    (void)::write(to_child[1], "x", 1);  // the writer lets go; a patient reader gets in
    Base base(b, 60);
    EXPECT_TRUE(base.header_at(0).header);
    ::waitpid(pid, nullptr, 0);
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

}  // namespace
}  // namespace varnelle::jam
