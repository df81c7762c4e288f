// The message reader: the number prompt of "M" and "R", the message with its header and
// paged text, and the walk along the list (along one thread in thread mode).
#include "browser/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/jam_conference.h"
#include "browser/message_base.h"
#include "browser/reply.h"
#include "browser/screens.h"
#include "browser/search.h"
#include "browser/thread_list.h"
#include "door/display.h"
#include "door/input.h"
#include "door/session_state.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/pc_keys.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

constexpr std::int32_t kPromptSeconds = 180;
constexpr int kFirstPageLines = 14;  // less the optional header lines
constexpr int kFurtherPageLines = 22;
constexpr std::size_t kTextChunk = 64 * 1024;  // bytes of message text read at a time
constexpr std::size_t kRecordsPerWrite = 256;  // message text records written at a time

constexpr std::string_view kNumberPromptHead = "*}[}N*}]}ew, Number *}[}";
constexpr std::string_view kMorePrompt = "*}[}S*}]}top, *}[}ENTER*}]} for more? ";
constexpr std::string_view kReaderPrompt =
    "*}[}A*}]}gain, *}[}N*}]}umber, *}[}-*}]} Prev, *}[}+/ENTER*}]} Next, *}[}Q*}]}uit: ";
// In a conference where the caller may write.
constexpr std::string_view kReplyReaderPrompt =
    "*}[}A*}]}gain, *}[}N*}]}umber, *}[}R*}]}eply, *}[}-*}]} Prev, *}[}+/ENTER*}]} Next, *}[}Q*}]}uit: ";

struct FlagWord {
    std::uint8_t bit;
    std::string_view word;
};
// In the order the reader shows them, after "<PRIVATE>" or "<PUBLIC>".
constexpr FlagWord kFlagWords[] = {
    {.bit = kFlagEcho, .word = "<ECHO>"},
    {.bit = kFlagHasReplies, .word = "<HAS REPLIES>"},
    {.bit = kFlagReceived, .word = "<RECEIVED>"},
    {.bit = kFlagDeleted, .word = "<DELETED>"},
    {.bit = kFlagPermanent, .word = "<PERMANENT>"},
};

bool is_answer(std::string_view answer, char upper) {
    return answer.size() == 1 && (answer[0] == upper || answer[0] == upper + ('a' - 'A'));
}

void write_all_at(int fd, const std::byte* data, std::size_t size, off_t at) {
    const ssize_t n = pwrite_full(fd, data, size, at);
    if (n < 0) throw_file_error(errno, message_text_work_file_name(), kPlaceMessageTextWrite);
    if (static_cast<std::size_t>(n) < size) throw_file_error(ENOSPC, message_text_work_file_name(), kPlaceMessageTextWrite);
}

// The lines of a text into the message text work file, a line a record; `read(feed)` hands the
// text over in pieces. Returns the number of lines.
template <class Read>
std::int64_t write_text_lines(Read&& read) {
    RecordFile out(message_text_work_file_name(), kMessageTextRecordLength, Links::kRefuse);
    std::int64_t written = 0;
    std::vector<std::byte> batch;
    std::vector<std::string> lines;
    TextSplitter splitter;
    auto flush = [&] {
        if (batch.empty()) return;
        write_all_at(out.fd(), batch.data(), batch.size(),
                     static_cast<off_t>(written * static_cast<std::int64_t>(kMessageTextRecordLength)));
        written += static_cast<std::int64_t>(batch.size() / kMessageTextRecordLength);
        batch.clear();
    };
    auto feed = [&](std::string_view piece) {
        splitter.feed(piece, lines);
        for (const auto& l : lines) {
            auto rec = message_text_record(l);
            batch.insert(batch.end(), rec.begin(), rec.end());
            if (batch.size() >= kRecordsPerWrite * kMessageTextRecordLength) flush();
        }
        lines.clear();
    };
    read(feed);
    flush();
    return written;
}

// The message's text into the message text work file; returns the number of lines. A host
// conference's text is cut out of its text file: only the bytes that exist are read, a piece
// at a time, so a header that claims more than the file holds costs no more than the file. A
// linked conference's text was mapped as its header was read.
std::int64_t write_message_text(const MessageHeader& h) {
    if (browser.conference_linked) return write_text_lines([](auto& feed) { feed(linked_message_text()); });
    std::string txt_path = text_file_path(browser.conference_code);
    if (!dos_exists(txt_path))
        throw DoorError{
            kFileNotFound, kPlaceMessageTextFile,
            dos_file_label(txt_path) + ": the conference's message text file is missing"};
    std::string linux_path = dos_resolve(txt_path);
    const std::string label = dos_path_label(txt_path, linux_path);
    const UniqueFd fd(open_retrying(linux_path, O_RDONLY));
    if (!fd) throw_file_error(errno, label, kPlaceMessageTextFile);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw_file_error(errno, label, kPlaceMessageTextFile);

    std::int64_t start = h.text_offset;
    std::int64_t length = h.text_length;
    std::int64_t end = 0;
    if (start >= 0 && length > 0 && start < st.st_size) end = std::min<std::int64_t>(st.st_size, start + length);

    return write_text_lines([&](auto& feed) {
        std::string chunk;
        for (std::int64_t at = start; at < end;) {
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, kTextChunk));
            chunk.resize(want);
            const ssize_t n = pread_full(fd.get(), chunk.data(), want, static_cast<off_t>(at));
            if (n < 0) throw_file_error(errno, label, kPlaceMessageTextFile);
            feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
            if (static_cast<std::size_t>(n) < want) break;  // the file shrank meanwhile: keep what was there
            at += n;
        }
    });
}

void show_text_page() {
    TextPage page = text_page_lines(reader.text_page, reader.text_lines, reader.optional_lines);
    reader.first_line = page.first;
    reader.last_line = page.last;
    if (page.last < page.first) return;
    RecordFile work(message_text_work_file_name(), kMessageTextRecordLength);
    for (std::int64_t k = page.first; k <= page.last; ++k) {
        auto rec = work.read(k);
        std::string line;
        for (auto b : rec) line += static_cast<char>(b);
        line = trim_right(line);
        DISPLAY(line, {.foreground = 11,
                       .column = 1,
                       .newline = true,
                       .caller_text = CallerText::kMessageText});
    }
}

// The reader prompt's answers that replace the whole screen: the message again, the next or
// the previous one, the way out.
bool replaces_message(int key) {
    return key == pc_key::kEnter || key == '+' || key == '-' || key == 'A' || key == 'a' ||
           key == 'Q' || key == 'q';
}

bool replacing_answer_typed_ahead() {
    const int key = typed_ahead_answer();
    return key != 0 && replaces_message(key);
}

// The header lines, from the "=" rule to the "-" rule.
void draw_header(const MessageHeader& h, std::uint8_t flags) {
    reader.optional_lines = 0;
    DISPLAY(std::string(79, '='),
            {.foreground = 12, .row = 1, .column = 1, .newline = true, .colour_codes = true});
    DISPLAY(flag_words(flags), {.row = 2, .column = 1});

    DISPLAY("`Number  :` " + std::to_string(h.message_number),
            {.foreground = 14, .row = 3, .column = 1, .newline = true, .colour_codes = true});
    DISPLAY("of" + browser.conference_total_text,
            {.foreground = 14, .row = 3, .column = 18, .newline = true});
    DISPLAY("`Date:` " + h.date,
            {.foreground = 14, .row = 3, .column = 34, .newline = true, .colour_codes = true,
             .caller_text = CallerText::kHeaderField});
    if (h.reply_to != 0) {
        DISPLAY("`Reply To:` " + std::to_string(h.reply_to),
                {.foreground = 14, .column = 1, .newline = true, .colour_codes = true});
        ++reader.optional_lines;
    }
    DISPLAY("`Confer  :` " + browser.conference_name,
            {.foreground = 14, .column = 1, .colour_codes = true});
    std::string tag = network_tag(browser.current_conference);
    if (!tag.empty()) DISPLAY(tag, {.newline = true});
    else NEWLINES(1);
    DISPLAY("`From    :` " + h.from,
            {.foreground = 14, .column = 1, .newline = true, .colour_codes = true,
             .caller_text = CallerText::kHeaderField});
    DISPLAY("`To      :` " + h.to,
            {.foreground = 14, .column = 1, .newline = true, .colour_codes = true,
             .caller_text = CallerText::kHeaderField});
    DISPLAY("`Subject :` " + h.subject,
            {.foreground = 14, .column = 1, .newline = true, .colour_codes = true,
             .caller_text = CallerText::kHeaderField});
    if (!h.attached_file.empty()) {
        DISPLAY("`Attached:` " + h.attached_file,
                {.foreground = 14, .column = 1, .newline = true, .colour_codes = true,
                 .caller_text = CallerText::kHeaderField});
        ++reader.optional_lines;
    }
    DISPLAY(std::string(79, '-'), {.foreground = 12, .column = 1, .newline = true});
}

// The message's text into the message text work file, its pages counted.
void cut_message_text(const MessageHeader& h) {
    remove_if_present(message_text_work_file_name());
    reader.text_lines = write_message_text(h);
    reader.text_page_count = text_page_count(reader.text_lines, reader.optional_lines);
    reader.text_page = 1;
}

// The more prompt's answer: "S", or ENTER (empty) for the next page. Typed already, it is
// taken without the prompt being drawn, and the screen is left as the prompt and its line
// break leave it before the prompt is erased.
void more_prompt() {
    const int key = typed_ahead_answer();
    if (key == pc_key::kEnter || key == 'S' || key == 's') {
        take_typed_ahead_answer();
        DISPLAY({}, {.foreground = 0, .row = 23, .column = 1});
        NEWLINES(1);
        return;
    }
    GETLINE(kMorePrompt, {.max_length = 1,
                          .time_limit = kPromptSeconds,
                          .answer_fg = 11,
                          .auto_return = true,
                          .row = 23,
                          .column = 1,
                          .echo = false});
}

// Show message: header, text into the work file, the text page by page with the more
// prompt between pages. Ends where the reader prompt goes; false when it drew nothing, for
// the reader prompt's answer that replaces the message was typed already (and is taken).
bool show_message() {
    // The last-read pointer and the message text work file are kept as for a message shown.
    const bool answer_waits = replacing_answer_typed_ahead();
    if (!answer_waits) CLRSCR(0);
    MessageHeader h = read_header(reader.header_record);
    if (h.message_number > reader.pointer_at_list_time) {
        write_last_read_pointer(pointer_user(), browser.current_conference, h.message_number);
        write_linked_last_read(h.message_number);
    }
    std::uint8_t flags = header_flags(reader.header_record);

    if (answer_waits) {
        reader.optional_lines = (h.reply_to != 0 ? 1 : 0) + (h.attached_file.empty() ? 0 : 1);
        cut_message_text(h);
        if (reader.text_page_count == 1) {
            take_typed_ahead_answer();
            return false;
        }
        // the more prompt comes first and takes the key
        CLRSCR(0);
        draw_header(h, flags);
    } else {
        draw_header(h, flags);
        cut_message_text(h);
    }
    for (;;) {
        show_text_page();
        if (reader.text_page >= reader.text_page_count) return true;
        for (;;) {
            more_prompt();
            const std::string& a = session.input_text;
            if (is_answer(a, 'S')) {
                erase_more_prompt();
                return true;
            }
            if (a.empty()) {
                erase_more_prompt();
                ++reader.text_page;
                break;
            }
        }
    }
}

void reader_prompt(bool with_rule, bool may_reply) {
    // An answer typed already that replaces the screen: neither the rule nor the prompt.
    if (replacing_answer_typed_ahead()) {
        take_typed_ahead_answer();
        return;
    }
    if (with_rule) DISPLAY(std::string(79, '='), {.foreground = 12, .column = 1, .newline = true});
    GETLINE(may_reply ? kReplyReaderPrompt : kReaderPrompt, {.max_length = 1,
                            .time_limit = kPromptSeconds,
                            .answer_fg = 11,
                            .auto_return = true,
                            .echo = false});
}

// The list work file read a block at a time: the number prompt's search and the thread walk
// read many lines in a row.
class ListLines {
public:
    explicit ListLines(std::int64_t count) : count_(count) {}
    std::int64_t count() const { return count_; }
    // Line k, 1 to count.
    ListLine line(std::int64_t k) {
        if (k < block_first_ || k >= block_first_ + block_lines_) load(k);
        auto at = static_cast<std::size_t>(k - block_first_) * kListLineLength;
        return decode_list_line(std::span<const std::byte>(block_).subspan(at, kListLineLength));
    }

private:
    static constexpr std::int64_t kBlockLines = 512;
    void load(std::int64_t k) {
        // Centred on k, so that a walk backwards is as cheap as one forwards.
        std::int64_t first = std::max<std::int64_t>(1, k - kBlockLines / 2);
        std::int64_t lines = std::min<std::int64_t>(kBlockLines, count_ - first + 1);
        RecordFile file(shown_list_file_name(), kListLineLength);
        block_.assign(static_cast<std::size_t>(lines) * kListLineLength, std::byte{0});
        const auto at = static_cast<off_t>((first - 1) * static_cast<std::int64_t>(kListLineLength));
        const ssize_t n = pread_full(file.fd(), block_.data(), block_.size(), at);
        if (n < 0) throw_file_error(errno, list_work_file_name(), kPlaceListWorkFile);
        if (static_cast<std::size_t>(n) < block_.size())
            throw DoorError{kInputPastEnd, kPlaceListWorkFile, list_work_file_name() + ": shorter than its line count"};
        block_first_ = first;
        block_lines_ = lines;
    }
    std::int64_t count_;
    std::int64_t block_first_ = 0;
    std::int64_t block_lines_ = 0;
    std::vector<std::byte> block_;
};

std::int64_t page_of(std::int64_t line) { return round_up_div(line, kLinesPerPage); }

// The number prompt: the list line of the chosen message, or nullopt for an empty answer.
std::optional<std::int64_t> number_prompt() {
    for (;;) {
        NEWLINES(1);
        std::string prompt = std::string(kNumberPromptHead) + browser.low_number_text + "-" +
                             browser.high_number_text + "*}]}: ";
        GETLINE(
            prompt,
            {.max_length = 6, .time_limit = kPromptSeconds, .answer_fg = 11, .auto_return = true});
        std::string answer = session.input_text;
        if (answer.empty()) return std::nullopt;

        browser.line_count = shown_list_line_count();
        ListLines lines(browser.line_count);
        std::int64_t first = lines.count() > 0 ? lines.line(1).message_number : 0;
        auto number = chosen_message_number(answer, reader.pointer_at_list_time, first,
                                            answer_number(browser.low_number_text),
                                            answer_number(browser.high_number_text));
        if (number)
            for (std::int64_t k = 1; k <= lines.count(); ++k)
                if (lines.line(k).message_number == *number) return k;

        NEWLINES(1);
        DISPLAY("That is an invalid message number!",
                {.foreground = 12, .column = 1, .newline = true});
    }
}

// Puts the reader on list line k.
void open_line(std::int64_t k, const ListLine& line) {
    reader.list_position = k;
    browser.current_page = page_of(k);
    reader.header_record = line.header_record;
}

ReaderExit leave_reader() {
    remove_if_present(message_text_work_file_name());
    return reader.thread_mode == 1 ? ReaderExit::kThreadList : ReaderExit::kRedrawPage;
}

// Step: true when a message is to be shown (header record set), false when the reader left.
bool step(int direction, ReaderExit& exit) {
    ListLines lines(browser.line_count);
    for (;;) {
        reader.list_position += direction;
        if (direction > 0) {
            browser.current_page = std::min(page_of(reader.list_position), browser.page_count);
            if (reader.list_position > browser.line_count) {
                exit = leave_reader();
                return false;
            }
        } else {
            browser.current_page = page_of(reader.list_position);
            if (reader.list_position < 1) {
                browser.current_page = 1;
                exit = leave_reader();
                return false;
            }
        }
        ListLine line = lines.line(reader.list_position);
        reader.header_record = line.header_record;
        if (reader.thread_mode == 1 && trim_right(line.subject) != reader.thread_subject) continue;
        return true;
    }
}

// The reader from Show message (`show`) or from a dispatch of session.input_text.
ReaderExit run_reader(bool show) {
    enum class Next { kShow, kPromptAgain, kDispatch };
    Next next = show ? Next::kShow : Next::kDispatch;
    // Asked once a visit of the reader: the conference and the caller stay the same in it.
    const bool may_reply = writable_link().has_value();
    for (;;) {
        if (next == Next::kShow) {
            if (show_message()) reader_prompt(true, may_reply);
        } else if (next == Next::kPromptAgain) {
            reader_prompt(false, may_reply);
        }
        next = Next::kShow;
        const std::string a = session.input_text;
        ReaderExit exit{};
        if (is_answer(a, 'A')) {
            // the same header record again
        } else if (a == "+" || a.empty()) {
            if (!step(1, exit)) return exit;
        } else if (a == "-") {
            if (!step(-1, exit)) return exit;
        } else if (is_answer(a, 'N')) {
            auto k = number_prompt();
            if (!k) return ReaderExit::kRedrawPage;
            ListLines lines(browser.line_count);
            open_line(*k, lines.line(*k));
        } else if (is_answer(a, 'Q')) {
            return leave_reader();
        } else if (may_reply && is_answer(a, 'R')) {
            // the editor below the message; its last line stays above the prompt
            reply_to_message(read_header(reader.header_record));
            next = Next::kPromptAgain;
        } else {
            next = Next::kPromptAgain;
        }
    }
}

}  // namespace

std::int64_t answer_number(std::string_view a) {
    std::size_t i = 0;
    while (i < a.size() && a[i] == ' ') ++i;
    bool negative = false;
    if (i < a.size() && (a[i] == '-' || a[i] == '+')) negative = a[i++] == '-';
    std::int64_t v = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 10 - 9;
    for (; i < a.size() && a[i] >= '0' && a[i] <= '9'; ++i) v = v < kMax ? v * 10 + (a[i] - '0') : kMax;
    return negative ? -v : v;
}

void TextSplitter::feed(std::string_view bytes, std::vector<std::string>& lines) {
    for (char c : bytes) {
        if (c == '\r') {
            lines.push_back(current_);
            current_.clear();
        } else if (current_.size() < kLineWidth) {
            current_ += c;
        }
    }
}

std::array<std::byte, 81> message_text_record(std::string_view line) {
    std::array<std::byte, 81> rec;
    rec.fill(std::byte{' '});
    std::size_t n = std::min<std::size_t>(line.size(), TextSplitter::kLineWidth);
    for (std::size_t i = 0; i < n; ++i) rec[i] = std::byte(static_cast<unsigned char>(line[i]));
    return rec;
}

std::int64_t text_page_count(std::int64_t text_lines, int optional_lines) {
    std::int64_t first = kFirstPageLines - optional_lines;
    if (text_lines <= first) return 1;
    return 1 + round_up_div(text_lines - first, kFurtherPageLines);
}

TextPage text_page_lines(std::int64_t page, std::int64_t text_lines, int optional_lines) {
    std::int64_t first_page = kFirstPageLines - optional_lines;
    TextPage p;
    p.first = page <= 1 ? 1 : first_page + (page - 2) * kFurtherPageLines + 1;
    std::int64_t room = page <= 1 ? first_page : kFurtherPageLines;
    p.last = std::min(text_lines, p.first + room - 1);
    return p;
}

void erase_more_prompt() {
    CLRSOL(22, 27, 0);
    BLANKFIELD(22, 1, 81);
}

std::string flag_words(std::uint8_t flags) {
    std::string s = flags & kFlagPrivate ? "<PRIVATE>" : "<PUBLIC>";
    for (const auto& fw : kFlagWords)
        if (flags & fw.bit) s += fw.word;
    return s;
}

std::optional<std::int64_t> chosen_message_number(std::string_view answer, std::int32_t pointer,
                                                  std::int64_t first_listed, std::int64_t low,
                                                  std::int64_t high) {
    std::int64_t n = is_answer(answer, 'N') ? pointer : answer_number(answer);
    if (n == 0) n = first_listed;
    if (n > high) return std::nullopt;
    if (n < low) n = low;
    return n;
}

ReaderExit reader_dispatch() { return run_reader(false); }

ListNext choose_message() {
    if (auto k = number_prompt()) browser.current_page = page_of(*k);
    return ListNext::kRedrawPage;
}

ListNext choose_and_read() {
    auto k = number_prompt();
    if (!k) return ListNext::kRedrawPage;
    return read_from_line(*k);
}

ListNext read_from_line(std::int64_t k) {
    ListLines lines(browser.line_count);
    open_line(k, lines.line(k));
    if (run_reader(true) == ReaderExit::kThreadList) return thread_list();
    return ListNext::kRedrawPage;
}

}  // namespace varnelle
