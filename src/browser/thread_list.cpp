// The thread list: the threads of the conference seventeen to a page, and the choice of a
// thread to read along.
#include "browser/thread_list.h"

#include <algorithm>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/message_base.h"
#include "browser/reader.h"
#include "browser/screens.h"
#include "door/display.h"
#include "door/input.h"
#include "door/session_state.h"
#include "dropfiles/caller_record.h"

namespace varnelle {
namespace {

constexpr std::int32_t kPromptSeconds = 180;
constexpr int kThreadAnswerLength = 3;
constexpr std::size_t kReaderSubjectWidth = 28;  // a list line's subject
const std::string kRule(49, '\xC4');

void draw_thread_page() {
    // Every answer of the thread prompt leads to another screen or this one drawn again: a page
    // whose answer is typed already, ENTER and all, is not drawn.
    if (typed_ahead_line(kThreadAnswerLength)) {
        take_typed_ahead_line();
        return;
    }
    CLRSCR(0);
    browser.thread_page_count = round_up_div(browser.thread_count, kThreadsPerPage);
    std::int64_t lines = threads_on_page(reader.thread_page, browser.thread_count);
    DISPLAY(" Nr Thread                                   Msgs",
            {.foreground = 14, .row = 1, .column = 1, .newline = true});
    DISPLAY(kRule, {.foreground = 12, .row = 2, .column = 1, .newline = true});
    for (std::int64_t i = 1; i <= lines; ++i) {
        std::int64_t r = (reader.thread_page - 1) * kThreadsPerPage + i;
        ThreadRecord t = read_thread_record(r);
        DISPLAY(right_aligned(r, 3), {.foreground = 11});
        DISPLAY(t.subject,
                {.foreground = 11, .column = 5, .caller_text = CallerText::kHeaderField});
        DISPLAY(right_aligned(t.count, 4), {.foreground = 11, .column = 46, .newline = true});
    }
    DISPLAY(kRule, {.foreground = 12, .row = 20, .column = 1, .newline = true});
    DISPLAY("Current Conference: ", {.foreground = 10, .row = 21, .column = 1});
    DISPLAY(browser.conference_name, {.foreground = 14, .row = 21});
    std::string tag = network_tag(browser.current_conference);
    if (!tag.empty()) DISPLAY(tag, {.newline = true});
    else NEWLINES(1);
    DISPLAY("You have been on " + std::to_string(caller.minutes_used) + " minutes with " +
                std::to_string(caller.minutes_left) + " remaining",
            {.foreground = 11, .row = 22, .column = 1, .newline = true});
    std::string prompt = "*}[}-*}]} Prev Page, *}[}+/ENTER*}]} Next Page, *}[}Q*}]}uit, Number *}[}1-" +
                         std::to_string(browser.thread_count) + "*}]}: ";
    GETLINE(prompt, {.max_length = kThreadAnswerLength,
                     .time_limit = kPromptSeconds,
                     .answer_fg = 11,
                     .row = 23});
}

// Choose thread n: the reader walks the list from its start, along the thread.
ReaderExit choose_thread(std::int64_t n) {
    ThreadRecord t = read_thread_record(n);
    reader.thread_subject = thread_subject_of(t.subject);
    reader.list_position = 0;
    session.input_text = "+";
    return reader_dispatch();
}

}  // namespace

std::int64_t threads_on_page(std::int64_t page, std::int64_t thread_count) {
    if (thread_count < kThreadsPerPage) return std::max<std::int64_t>(0, thread_count);
    std::int64_t pages = round_up_div(thread_count, kThreadsPerPage);
    if (page < pages) return kThreadsPerPage;
    return std::max<std::int64_t>(0, thread_count - (page - 1) * kThreadsPerPage);
}

std::string right_aligned(std::int64_t value, std::size_t width) {
    std::string digits = std::to_string(value);
    if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
    return digits;
}

std::string thread_subject_of(std::string_view subject_field) {
    return trim_right(subject_field.substr(0, std::min(subject_field.size(), kReaderSubjectWidth)));
}

ListNext thread_list() {
    for (;;) {
        draw_thread_page();
        const std::string answer = session.input_text;
        std::int64_t n = answer_number(answer);
        if (n > browser.thread_count) continue;
        if (n >= 1) {
            if (choose_thread(n) == ReaderExit::kRedrawPage) return ListNext::kRedrawPage;
            continue;
        }
        if (answer == "+" || answer.empty()) {
            if (++reader.thread_page > browser.thread_page_count) reader.thread_page = 1;
        } else if (answer == "-") {
            // With no thread at all the page stays 1.
            if (--reader.thread_page < 1) reader.thread_page = std::max<std::int64_t>(1, browser.thread_page_count);
        } else if (answer == "Q" || answer == "q") {
            reader.thread_mode = 0;
            return ListNext::kRedrawPage;
        }
    }
}

}  // namespace varnelle
