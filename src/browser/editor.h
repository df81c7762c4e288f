// The message editor of a reply or a new message: To, Subject, then numbered lines typed with
// the kit's line input and word wrap, and the commands /S, /A, /Q and /L.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnelle {

inline constexpr int kEditorToLength = 35;
inline constexpr int kEditorSubjectLength = 71;
inline constexpr int kEditorLineWidth = 72;
inline constexpr int kEditorMaxLines = 500;

// The message /Q quotes: its sender (for the initials) and its text lines, CP437 without line
// ends (kludge and SEEN-BY lines are left out when quoting).
struct QuoteSource {
    std::string sender;
    std::vector<std::string> lines;
};

// Where the editor starts: the To and Subject an empty answer takes, and the message to quote
// (none for a new message).
struct EditorStart {
    std::string to = "All";
    std::string subject;
    std::optional<QuoteSource> quote;
};

// A reply's start: To the sender ("All" when there is none), Subject "Re: " + the subject
// unless it starts with "Re:" already, the original's text to quote.
EditorStart reply_start(std::string_view sender, std::string_view subject, std::vector<std::string> text);

// What the caller wrote: To, Subject and the lines (no line ends, no trailing blanks).
struct Draft {
    std::string to;
    std::string subject;
    std::vector<std::string> lines;
};

// What saving a draft came to: saved as message `number`; the base was busy (the draft stays
// in the editor and /S may be tried again); or the write failed (the base is as it was).
enum class SaveOutcome { kSaved, kBusy, kFailed };
struct SaveAnswer {
    SaveOutcome outcome = SaveOutcome::kFailed;
    std::int64_t number = 0;
};
using SaveDraft = std::function<SaveAnswer(const Draft&)>;

enum class EditorEnd { kSaved, kAborted, kFailed };
struct EditorResult {
    EditorEnd end = EditorEnd::kAborted;
    std::int64_t number = 0;  // the saved message's number
};

// The editor on the caller's screen. "To: " and "Subject: " take the start's values on an
// empty answer; a time-out at either (the prompts' 180 seconds) or an empty Subject with no
// default aborts. Lines have no time limit of their own: a caller who stops typing meets the
// kit's inactivity watch, which ends the visit (and the draft with it), as a hang-up does.
// /S calls `save` and tells the caller "Message N saved", "The message base is busy, try again"
// (back to the editor) or "Message not saved"; /S with nothing written and /A end with
// "Message aborted" without saving.
EditorResult edit_message(const EditorStart& start, const SaveDraft& save);

// The pieces, for tests.
std::string reply_subject(std::string_view subject);
// The sender's initials for a quote: the first letters of the first and the last word.
std::string quote_initials(std::string_view name);
// The quoted lines: " XX> " + each text line, cut at blanks (or hard, for a longer word) to fit
// the editor's 72 columns; blank lines stay blank; control bytes are left out.
std::vector<std::string> quote_lines(const QuoteSource& quote);
// The prompt of line n: its number right-aligned in three columns, ": ".
std::string editor_line_prompt(int n);

}  // namespace varnelle
