// The draft of a reply or a new message as the JAM writer gets it, and the writer's answer as
// the editor takes it.
#include "browser/reply.h"

#include <gtest/gtest.h>

#include "browser/browser_state.h"
#include "dropfiles/caller_record.h"

namespace varnelle {
namespace {

TEST(Reply, DraftPostFromTheCallerAndTheLink) {
    caller.user_name = "John Doe";
    caller.alias = "Johnny";
    caller.bbs_name = "Halvic Board";
    struct Case {
        const char* name;
        std::string origin, want_origin;
        std::uint32_t reply_to;
    } cases[] = {
        {"the link's origin", "Test point", "Test point", 7},
        {"the board's name when the link gives none", "", "Halvic Board", 0},
    };
    for (const auto& c : cases) {
        const JamLink link{.link_file = "/b/MWORK/M0002.JAM", .base = "/ftn/TEST", .address = "2:200/1", .origin = c.origin};
        const Draft draft{.to = "Alice", .subject = "Re: Hello", .lines = {" AA> Hi.", "Yes."}};
        const jam_post::Post p = draft_post(link, draft, c.reply_to);
        EXPECT_EQ(p.base_path, "/ftn/TEST") << c.name;
        EXPECT_EQ(p.from, "John Doe") << c.name;  // the drop file's name, not the alias
        EXPECT_EQ(p.to, "Alice") << c.name;
        EXPECT_EQ(p.subject, "Re: Hello") << c.name;
        EXPECT_EQ(p.lines, draft.lines) << c.name;
        EXPECT_EQ(p.address, "2:200/1") << c.name;
        EXPECT_EQ(p.origin, c.want_origin) << c.name;
        EXPECT_EQ(p.program, browser.program_title + browser.program_version) << c.name;
        EXPECT_EQ(p.reply_to, c.reply_to) << c.name;
    }
}

TEST(Reply, TheWritersAnswerAsTheEditorTakesIt) {
    struct Case {
        jam_post::PostStatus status;
        SaveOutcome outcome;
        std::int64_t number;
    } cases[] = {
        {jam_post::PostStatus::kSaved, SaveOutcome::kSaved, 12},
        {jam_post::PostStatus::kBusy, SaveOutcome::kBusy, 0},
        {jam_post::PostStatus::kFailed, SaveOutcome::kFailed, 0},
    };
    for (const auto& c : cases) {
        const SaveAnswer a = save_answer({.status = c.status, .number = 12, .error = "/ftn/TEST.jhr: No space left on device"});
        EXPECT_EQ(a.outcome, c.outcome);
        EXPECT_EQ(a.number, c.number);
    }
}

}  // namespace
}  // namespace varnelle
