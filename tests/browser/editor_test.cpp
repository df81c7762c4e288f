// The message editor on the kit's fake caller line: typed sessions into drafts, the defaults,
// word wrap at 72 columns and backspace over a wrapped word, the 500-line limit, quoting with the
// sender's initials, the listing, a busy base tried again, and a time-out at the To prompt.
#include "browser/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/kit_fixture.h"
#include "door/fake_clocks.h"
#include "door/session_state.h"

namespace varnelle {
namespace {

class EditorTest : public kit_test::KitTest {
protected:
    struct Run {
        EditorResult result;
        std::vector<Draft> saves;  // every draft /S handed over
    };
    // The editor run on typed keys; the saves answer in turn with `answers` (saved as 42 when
    // they run out).
    Run run(const EditorStart& start, const std::string& keys, std::vector<SaveAnswer> answers = {}) {
        type(keys);
        Run r;
        std::size_t next = 0;
        r.result = edit_message(start, [&](const Draft& d) {
            r.saves.push_back(d);
            return next < answers.size() ? answers[next++] : SaveAnswer{SaveOutcome::kSaved, 42};
        });
        return r;
    }
    std::string screen() const {
        std::string out;
        for (int r = 1; r <= 23; ++r) out += row(r) + "\n";
        return out;
    }
};

const EditorStart kReply = reply_start("John Doe", "Hello", {"Hi there,", "how are you?"});

TEST_F(EditorTest, TypedSessionsGiveTheirDrafts) {
    struct Case {
        const char* name;
        EditorStart start;
        std::string keys;
        EditorEnd end;
        Draft draft;  // what /S saved (when it did)
    } const cases[] = {
        {"defaults taken", kReply, "\r\rThanks!\r\rBye\r/S\r", EditorEnd::kSaved,
         {"John Doe", "Re: Hello", {"Thanks!", "", "Bye"}}},
        {"To and Subject typed, commands in lower case", kReply, "Bob\r  New topic  \rOne  \r/s\r",
         EditorEnd::kSaved, {"Bob", "New topic", {"One"}}},
        {"a command with blanks around it, and one that is none", EditorStart{}, "\rS\r/X\r /S \r",
         EditorEnd::kSaved, {"All", "S", {"/X"}}},
        {"To cut at 35 characters", EditorStart{}, std::string(40, 't') + "\rS\rx\r/S\r", EditorEnd::kSaved,
         {std::string(35, 't'), "S", {"x"}}},
        {"aborted", kReply, "\r\rThanks!\r/a\r", EditorEnd::kAborted, {}},
        {"nothing written", kReply, "\r\r/S\r", EditorEnd::kAborted, {}},
        {"a new message needs a subject", EditorStart{}, "\r\r", EditorEnd::kAborted, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(c.start, c.keys);
        EXPECT_EQ(r.result.end, c.end);
        if (c.end != EditorEnd::kSaved) {
            EXPECT_TRUE(r.saves.empty());
            EXPECT_NE(screen().find("Message aborted"), std::string::npos) << screen();
            continue;
        }
        EXPECT_EQ(r.result.number, 42);
        ASSERT_EQ(r.saves.size(), 1u);
        EXPECT_EQ(r.saves[0].to, c.draft.to);
        EXPECT_EQ(r.saves[0].subject, c.draft.subject);
        EXPECT_EQ(r.saves[0].lines, c.draft.lines);
        EXPECT_NE(screen().find("Message 42 saved"), std::string::npos) << screen();
    }
}

TEST(EditorPieces, ReplySubjectAndInitials) {
    struct {
        const char* subject;
        const char* reply;
    } subjects[] = {{"Hello", "Re: Hello"}, {"Re: Hello", "Re: Hello"}, {"RE:Hello", "RE:Hello"},
                    {"re: x", "re: x"}, {"Reply", "Re: Reply"}, {"", "Re: "}};
    for (const auto& s : subjects) EXPECT_EQ(reply_subject(s.subject), s.reply) << s.subject;
    EXPECT_EQ(reply_subject(std::string(80, 's')).size(), 71u);

    struct {
        const char* name;
        const char* initials;
    } names[] = {{"John Doe", "JD"}, {"Sysop", "S"}, {"John Q Public", "JP"}, {"  anne   smith ", "AS"}, {"", ""}};
    for (const auto& n : names) EXPECT_EQ(quote_initials(n.name), n.initials) << n.name;

    const EditorStart start = reply_start("", "Hi", {});
    EXPECT_EQ(start.to, "All");
}

TEST(EditorPieces, QuotedLinesFitTheLine) {
    const std::string long_line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt";
    struct {
        const char* name;
        std::vector<std::string> text;
        std::vector<std::string> quoted;
    } cases[] = {
        {"plain, blank and kludge lines", {"Hello there", "\x01MSGID: 1:2/3 abc", "", "SEEN-BY: 1/1 2/2", "Bye"},
         {" JD> Hello there", "", " JD> Bye"}},
        {"cut at the last blank that fits",
         {long_line},
         {" JD> Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do",
          " JD> eiusmod tempor incididunt"}},
        {"a word longer than the line cut hard", {std::string(80, 'w')},
         {" JD> " + std::string(67, 'w'), " JD> " + std::string(13, 'w')}},
        {"control bytes left out, tabs as blanks", {"a\tb\x1b[2Jc\x07"}, {" JD> a b[2Jc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = quote_lines({.sender = "John Doe", .lines = c.text});
        EXPECT_EQ(got, c.quoted);
        for (const auto& line : got) EXPECT_LE(line.size(), 72u) << line;
    }
}

// A paragraph typed past 72 columns goes on as the next numbered line, its last word carried
// over; a word without blanks is cut at 72; backspace over a wrapped word takes the cursor back
// to the line above, as the kit's GETLINE does.
TEST_F(EditorTest, WordWrapAtSeventyTwoColumns) {
    const std::string a70(70, 'a');
    struct Case {
        const char* name;
        std::string typed;  // one paragraph, then ENTER
        std::vector<std::string> lines;
    } const cases[] = {
        {"last word carried over", a70 + " bcd", {a70, "bcd"}},
        {"a blank at the edge", std::string(72, 'a') + " b", {std::string(72, 'a'), "b"}},
        {"no blank: cut at 72", std::string(80, 'z'), {std::string(72, 'z'), std::string(8, 'z')}},
        {"backspace over the wrapped word and back into the line above", a70 + " bcd\b\b\b\b!", {a70 + "!"}},
        {"three lines", a70 + " " + a70 + " " + a70, {a70, a70, a70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run r = run(EditorStart{.to = "All", .subject = "S", .quote = {}}, "\r\r" + c.typed + "\r/S\r");
        ASSERT_EQ(r.saves.size(), 1u);
        EXPECT_EQ(r.saves[0].lines, c.lines);
        for (const auto& line : r.saves[0].lines) EXPECT_LE(line.size(), 72u);
    }
    // on the screen: each row opens with its number
    run(EditorStart{.to = "All", .subject = "S", .quote = {}}, "\r\r" + a70 + " bcd\r/A\r");
    const std::string s = screen();
    EXPECT_NE(s.find("  1: " + a70 + "\n"), std::string::npos) << s;
    EXPECT_NE(s.find("  2: bcd\n"), std::string::npos) << s;
}

// At 500 lines the editor takes only /S, /A and /L: more text, /Q and a paragraph that would
// wrap past line 500 add nothing.
TEST_F(EditorTest, FiveHundredLinesAtMost) {
    std::string keys = "\r\r";
    for (int i = 1; i < 500; ++i) keys += "l" + std::to_string(i) + "\r";
    const std::string para = std::string(60, 'p') + " " + std::string(60, 'q');
    // /L pauses after every 20 lines listed
    keys += para + "\rmore\r/Q\r/L\r" + std::string(24, '\r') + "/S\r";
    const Run r = run(kReply, keys);
    ASSERT_EQ(r.saves.size(), 1u);
    const auto& lines = r.saves[0].lines;
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines[498], "l499");
    EXPECT_EQ(lines[499], std::string(60, 'p') + " " + std::string(11, 'q'));
    EXPECT_NE(screen().find("500: " + lines[499]), std::string::npos) << "listed by /L\n" << screen();
}

TEST_F(EditorTest, QuoteAndList) {
    const Run r = run(kReply, "\r\r/q\rMe too.\r/L\r/S\r");
    ASSERT_EQ(r.saves.size(), 1u);
    const std::vector<std::string> want = {" JD> Hi there,", " JD> how are you?", "Me too."};
    EXPECT_EQ(r.saves[0].lines, want);
    const std::string s = screen();
    // shown when quoted, and again by /L
    for (const char* row : {"  1:  JD> Hi there,\n", "  2:  JD> how are you?\n", "  3: Me too.\n"}) {
        const auto at = s.find(row);
        ASSERT_NE(at, std::string::npos) << row << "\n" << s;
        EXPECT_NE(s.find(row, at + 1), std::string::npos) << "listed once only: " << row << "\n" << s;
    }

    const Run none = run(EditorStart{.to = "All", .subject = "S", .quote = {}}, "\r\r/Q\rx\r/S\r");
    ASSERT_EQ(none.saves.size(), 1u);
    EXPECT_EQ(none.saves[0].lines, std::vector<std::string>{"x"});
    EXPECT_NE(screen().find("There is no message to quote"), std::string::npos);
}

// A busy base keeps the draft in the editor: /S tried again saves it; a failed write ends it.
TEST_F(EditorTest, BusyBaseTriedAgainAndFailedSave) {
    const Run busy = run(kReply, "\r\rOne\r/S\rTwo\r/S\r", {{SaveOutcome::kBusy, 0}, {SaveOutcome::kSaved, 7}});
    EXPECT_EQ(busy.result.end, EditorEnd::kSaved);
    EXPECT_EQ(busy.result.number, 7);
    ASSERT_EQ(busy.saves.size(), 2u);
    EXPECT_EQ(busy.saves[0].lines, std::vector<std::string>{"One"});
    EXPECT_EQ(busy.saves[1].lines, (std::vector<std::string>{"One", "Two"}));
    EXPECT_NE(screen().find("The message base is busy, try again"), std::string::npos) << screen();
    EXPECT_NE(screen().find("Message 7 saved"), std::string::npos) << screen();

    const Run failed = run(kReply, "\r\rOne\r/S\r", {{SaveOutcome::kFailed, 0}});
    EXPECT_EQ(failed.result.end, EditorEnd::kFailed);
    EXPECT_NE(screen().find("Message not saved"), std::string::npos) << screen();
}

// Nobody answers "To: ": after the prompt's 180 seconds the editor gives up, saving nothing.
TEST_F(EditorTest, TimeOutAtToAborts) {
    kit_test::FakeClocks clocks(10 * 3600);
    clocks.on_every_read(4.999, {});  // a few milliseconds of waiting in each pass
    const Run r = run(kReply, "");
    EXPECT_EQ(r.result.end, EditorEnd::kAborted);
    EXPECT_TRUE(r.saves.empty());
    EXPECT_GT(SECONDSNOW(), 10 * 3600 + 180);
    EXPECT_NE(screen().find("Message aborted"), std::string::npos) << screen();
}

}  // namespace
}  // namespace varnelle
