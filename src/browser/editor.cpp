// The message editor: the header prompts, the numbered lines on the kit's GETLINE with its
// line-editor word wrap (so the watch, the sysop's keys, chat and the spy go on meanwhile), the
// commands, quoting and the listing.
#include "browser/editor.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "door/display.h"
#include "door/input.h"
#include "door/session_state.h"

namespace varnelle {
namespace {

constexpr std::int32_t kPromptSeconds = 180;  // the To and Subject prompts, as every prompt
constexpr int kListPage = 20;                 // lines listed between two ENTER pauses
constexpr int kNumberColour = 14;
constexpr int kTextColour = 15;
constexpr int kNoteColour = 11;
constexpr int kErrorColour = 12;

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

std::string without_trailing_blanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

void note(std::string_view text, int colour) {
    DISPLAY(text, {.foreground = colour, .column = 1, .newline = true});
}

// A header prompt: the answer, the default for an empty one, nothing after a time-out.
std::optional<std::string> header_prompt(std::string_view prompt, int length, const std::string& fallback) {
    GETLINE(prompt, {.max_length = length, .time_limit = kPromptSeconds, .answer_fg = kTextColour});
    if (session.last_getline_timed_out) return std::nullopt;
    std::string answer = trimmed(session.input_text);
    return answer.empty() ? fallback : answer;
}

enum class Command { kNone, kSave, kAbort, kQuote, kList };

Command command_of(const std::vector<std::string>& rows) {
    if (rows.size() != 1) return Command::kNone;
    const std::string t = trimmed(rows[0]);
    if (t.size() != 2 || t[0] != '/') return Command::kNone;
    switch (upper(t[1])) {
        case 'S': return Command::kSave;
        case 'A': return Command::kAbort;
        case 'Q': return Command::kQuote;
        case 'L': return Command::kList;
        default: return Command::kNone;
    }
}

// Lines first..last (from 1) with their numbers, a pause after each page when more follow.
void show_lines(const std::vector<std::string>& lines, std::size_t first, std::size_t last) {
    int shown = 0;
    for (std::size_t i = first; i <= last && i <= lines.size(); ++i) {
        if (shown == kListPage) {
            WAITENTER();
            shown = 0;
        }
        DISPLAY(editor_line_prompt(static_cast<int>(i)), {.foreground = kNumberColour, .column = 1});
        DISPLAY(lines[i - 1], {.foreground = kTextColour, .newline = true, .caller_text = CallerText::kHeaderField});
        ++shown;
    }
}

// Typed lines until a command: the rows of one answer (a paragraph that wrapped over several
// numbered lines, or a command alone).
std::vector<std::string> next_rows(std::size_t written) {
    std::vector<std::string> rows;
    if (written >= static_cast<std::size_t>(kEditorMaxLines)) {
        // full: only the commands that need no room
        GETLINE("/S to save, /A to abort, /L to list: ", {.max_length = 2, .answer_fg = kTextColour, .prompt_fg = kNoteColour});
        rows = {session.input_text};
        return rows;
    }
    const int first = static_cast<int>(written) + 1;
    GETLINE(editor_line_prompt(first),
            {.answer_fg = kTextColour,
             .prompt_fg = kNumberColour,
             .wrap_width = kEditorLineWidth,
             .wrap_rows = kEditorMaxLines - static_cast<int>(written),
             .wrap_prompt = [first](int k) { return editor_line_prompt(first + k); },
             .rows = &rows});
    return rows;
}

}  // namespace

std::string reply_subject(std::string_view subject) {
    std::string s = trimmed(subject);
    const bool has_re = s.size() >= 3 && upper(s[0]) == 'R' && upper(s[1]) == 'E' && s[2] == ':';
    if (!has_re) s = "Re: " + s;
    return s.substr(0, kEditorSubjectLength);
}

EditorStart reply_start(std::string_view sender, std::string_view subject, std::vector<std::string> text) {
    std::string to = trimmed(sender).substr(0, kEditorToLength);
    if (to.empty()) to = "All";
    return EditorStart{.to = to,
                       .subject = reply_subject(subject),
                       .quote = QuoteSource{.sender = std::string(sender), .lines = std::move(text)}};
}

std::string quote_initials(std::string_view name) {
    std::vector<char> firsts;
    bool in_word = false;
    for (char c : name) {
        if (c == ' ') {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            if (static_cast<unsigned char>(c) > ' ' && c != '>') firsts.push_back(upper(c));
        }
    }
    std::string out;
    if (!firsts.empty()) out += firsts.front();
    if (firsts.size() > 1) out += firsts.back();
    return out;
}

std::vector<std::string> quote_lines(const QuoteSource& quote) {
    const std::string prefix = " " + quote_initials(quote.sender) + "> ";
    const std::size_t width = kEditorLineWidth - prefix.size();
    std::vector<std::string> out;
    for (const auto& raw : quote.lines) {
        if (!raw.empty() && raw[0] == '\x01') continue;  // a kludge
        if (raw.rfind("SEEN-BY:", 0) == 0) continue;
        std::string text;
        for (char c : raw) {
            if (c == '\t') text += ' ';
            else if (static_cast<unsigned char>(c) >= 32 && c != 127) text += c;
        }
        text = without_trailing_blanks(std::move(text));
        if (text.empty()) {
            out.emplace_back();
            continue;
        }
        while (text.size() > width) {
            std::size_t cut = text.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) cut = width;
            out.push_back(without_trailing_blanks(prefix + text.substr(0, cut)));
            const std::size_t rest = text.find_first_not_of(' ', cut);
            text = rest == std::string::npos ? std::string() : text.substr(rest);
        }
        if (!text.empty()) out.push_back(prefix + text);
    }
    return out;
}

std::string editor_line_prompt(int n) {
    char out[16];
    std::snprintf(out, sizeof out, "%3d: ", n);
    return out;
}

EditorResult edit_message(const EditorStart& start, const SaveDraft& save) {
    Draft draft;
    NEWLINES(1);
    const auto to = header_prompt("To: ", kEditorToLength, start.to.substr(0, kEditorToLength));
    const auto subject = to ? header_prompt("Subject: ", kEditorSubjectLength,
                                            start.subject.substr(0, kEditorSubjectLength))
                            : std::nullopt;
    if (!to || !subject || subject->empty()) {
        note("Message aborted", kNoteColour);
        return {.end = EditorEnd::kAborted, .number = 0};
    }
    draft.to = *to;
    draft.subject = *subject;
    std::string help = "Enter your message: /S saves, /A aborts, /L lists";
    if (start.quote) help += ", /Q quotes";
    note(help, kNoteColour);

    for (;;) {
        const std::vector<std::string> rows = next_rows(draft.lines.size());
        const bool full = draft.lines.size() >= static_cast<std::size_t>(kEditorMaxLines);
        switch (command_of(rows)) {
            case Command::kSave: {
                if (draft.lines.empty()) {
                    note("Message aborted", kNoteColour);
                    return {.end = EditorEnd::kAborted, .number = 0};
                }
                const SaveAnswer answer = save(draft);
                if (answer.outcome == SaveOutcome::kSaved) {
                    note("Message " + std::to_string(answer.number) + " saved", kNoteColour);
                    return {.end = EditorEnd::kSaved, .number = answer.number};
                }
                if (answer.outcome == SaveOutcome::kBusy) {
                    note("The message base is busy, try again", kErrorColour);
                    continue;
                }
                note("Message not saved", kErrorColour);
                return {.end = EditorEnd::kFailed, .number = 0};
            }
            case Command::kAbort:
                note("Message aborted", kNoteColour);
                return {.end = EditorEnd::kAborted, .number = 0};
            case Command::kList:
                show_lines(draft.lines, 1, draft.lines.size());
                continue;
            case Command::kQuote:
                if (full) break;
                if (!start.quote) {
                    note("There is no message to quote", kNoteColour);
                    continue;
                } else {
                    const std::size_t from = draft.lines.size() + 1;
                    for (auto& line : quote_lines(*start.quote)) {
                        if (draft.lines.size() >= static_cast<std::size_t>(kEditorMaxLines)) break;
                        draft.lines.push_back(std::move(line));
                    }
                    show_lines(draft.lines, from, draft.lines.size());
                }
                continue;
            case Command::kNone:
                break;
        }
        if (full) continue;  // the full message takes no more text
        for (const auto& row : rows) draft.lines.push_back(without_trailing_blanks(row));
    }
}

}  // namespace varnelle
