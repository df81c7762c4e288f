// Replies and new messages in a linked JAM conference: the checks, the editor's start and
// the draft handed to the JAM writer.
#include "browser/reply.h"

#include <string_view>
#include <utility>
#include <vector>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/new_scan.h"
#include "door/display.h"
#include "door/input.h"
#include "dropfiles/caller_record.h"
#include "platform/diagnostics.h"
#include "platform/record_file.h"

namespace varnelle {

namespace {

constexpr std::size_t kTextRecordLength = 81;  // a line of the message text work file

std::string without_trailing_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The original's tear and origin lines sign the original; a quote leaves them out.
bool signs_message(std::string_view line) {
    return line == "---" || line.starts_with("--- ") || line.starts_with(" * Origin: ");
}

// What a reply quotes of the message shown, as the reader cut it into the message text work
// file (kludges and SEEN-BY lines are not in it), without its tear and origin lines.
std::vector<std::string> quoted_text() {
    std::vector<std::string> lines;
    RecordFile work(message_text_work_file_name(), kTextRecordLength);
    for (std::int64_t k = 1; k <= reader.text_lines; ++k) {
        std::string line;
        for (auto b : work.read(k)) line += static_cast<char>(b);
        line = without_trailing_blanks(std::move(line));
        if (!signs_message(line)) lines.push_back(std::move(line));
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

EditorResult edit_into(const JamLink& link, const EditorStart& start, std::uint32_t reply_to) {
    return edit_message(start, [&](const Draft& draft) {
        return save_answer(jam_post::post_message(draft_post(link, draft, reply_to)));
    });
}

}  // namespace

std::optional<JamLink> writable_link() {
    if (!browser.conference_linked) return std::nullopt;
    auto link = conference_link(browser.conference_code);
    if (!link || link->address.empty()) return std::nullopt;
    if (caller.security_level < required_level(browser.current_conference)) return std::nullopt;
    return link;
}

bool caller_may_write() { return writable_link().has_value(); }

jam_post::Post draft_post(const JamLink& link, const Draft& draft, std::uint32_t reply_to) {
    jam_post::Post p;
    p.base_path = link.base;
    p.from = caller.user_name;
    p.to = draft.to;
    p.subject = draft.subject;
    p.lines = draft.lines;
    p.address = link.address;
    p.origin = link.origin.empty() ? caller.bbs_name : link.origin;
    p.program = browser.program_title + browser.program_version;
    p.reply_to = reply_to;
    return p;
}

SaveAnswer save_answer(const jam_post::PostResult& result) {
    switch (result.status) {
        case jam_post::PostStatus::kSaved:
            return {.outcome = SaveOutcome::kSaved, .number = result.number};
        case jam_post::PostStatus::kBusy:
            diagnose(result.error);
            return {.outcome = SaveOutcome::kBusy, .number = 0};
        case jam_post::PostStatus::kFailed:
            break;
    }
    diagnose(result.error);
    return {.outcome = SaveOutcome::kFailed, .number = 0};
}

void reply_to_message(const MessageHeader& h) {
    const auto link = writable_link();
    if (!link) return;
    edit_into(*link, reply_start(h.from, h.subject, quoted_text()), static_cast<std::uint32_t>(h.message_number));
}

ListNext enter_message() {
    const auto link = writable_link();
    if (!link) return ListNext::kRedrawPage;
    CLRSCR(0);
    edit_into(*link, EditorStart{}, 0);
    WAITENTER();
    return ListNext::kRedrawPage;
}

}  // namespace varnelle
