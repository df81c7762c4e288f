// The list screen: conference entry, one page of fifteen list lines with the status rows
// below, and the command prompt whose answer leads to every other screen.
#include "browser/list_screen.h"

#include <algorithm>
#include <string_view>

#include "browser/browser_state.h"
#include "browser/host_files.h"
#include "browser/jam_conference.h"
#include "browser/message_base.h"
#include "browser/new_scan.h"
#include "browser/reply.h"
#include "browser/scan.h"
#include "browser/search.h"
#include "browser/signoff.h"
#include "door/display.h"
#include "door/exit.h"
#include "door/input.h"
#include "door/session_state.h"
#include "dropfiles/caller_record.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/record_file.h"

namespace varnelle {

namespace {

constexpr int kPromptSeconds = 180;
const std::string kRule(80, '\xC4');  // character 196

std::string right_aligned(std::int64_t value, std::size_t width) {
    std::string s = std::to_string(value);
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

void show_list_line(const ListLine& line, int row) {
    const NumberField number = number_field(line.message_number);
    if (!number.zeros.empty()) DISPLAY(number.zeros, {.foreground = 8, .row = row, .column = 1});
    DISPLAY(number.digits, {.foreground = 11, .row = row, .column = number.zeros.empty() ? 1 : 0});
    // A number wider than its six columns pushes the marks and the date to its right.
    const bool wide = number.zeros.size() + number.digits.size() > 6;
    DISPLAY(line.deleted == 1 ? "D" : " ", {.foreground = 12, .column = wide ? 0 : 7});
    DISPLAY(line.attached == 1 ? "A" : " ", {.foreground = 10, .column = wide ? 0 : 8});
    const int colour = line.private_flag == 1 ? 3 : 11;
    const int date_column = std::max(10, session.cursor_col);
    DISPLAY(std::string(line.date.data(), line.date.size()) + "  ",
            {.foreground = colour, .column = date_column, .caller_text = CallerText::kHeaderField});
    std::string text = line.text();
    // never past column 80, so that the row does not wrap into the next
    const auto room = static_cast<std::size_t>(std::max(0, 81 - session.cursor_col));
    if (text.size() > room) text.resize(room);
    DISPLAY(text, {.foreground = colour, .newline = true, .caller_text = CallerText::kHeaderField});
}

// "<" and ">": walk in the direction of the answer to the first conference the caller may
// enter. Coming back to the start stops the walk and enters the start conference again.
ListNext step_conference(int direction) {
    remove_if_present(list_work_file_name());
    const int start = browser.current_conference;
    int n = start;
    // at most one round: also ends when the conference file has shrunk below the start
    for (std::int32_t tried = 0; tried < browser.conference_count; ++tried) {
        n += direction;
        if (n < 1) n = browser.conference_count;
        if (n > browser.conference_count) n = 1;
        if (n == start) break;
        browser.current_conference = static_cast<std::int16_t>(n);
        browser.conference_code = conference_code(n);
        if (may_enter(n)) {
            write_door_conference(n);
            return ListNext::kEnterConference;
        }
    }
    // the door record still holds the start conference
    browser.current_conference = static_cast<std::int16_t>(start);
    browser.conference_code = conference_code(start);
    return ListNext::kEnterConference;
}

}  // namespace

NumberField number_field(std::int32_t message_number) {
    NumberField f;
    f.digits = std::to_string(message_number);
    if (f.digits.size() < 6) f.zeros.assign(6 - f.digits.size(), '0');
    return f;
}

std::int64_t lines_on_page(std::int64_t count, std::int64_t page, std::int64_t per_page) {
    if (count < per_page) return count;
    const std::int64_t pages = round_up_div(count, per_page);
    return page < pages ? per_page : count - (pages - 1) * per_page;
}

void enter_conference() {
    browser.listed_count = 0;
    browser.thread_count = 0;
    browser.current_page = 1;

    const std::int16_t current = read_door_conference();
    if (current < 1)
        throw DoorError{kBadRecordNumber, kPlaceDoorRecord, "door record names conference " + std::to_string(current)};
    browser.current_conference = current;
    browser.conference_linked = false;
    browser.conference_code = conference_code(current);
    remove_if_present(list_work_file_name());

    {
        RecordFile conferences(browser.conference_file_path, kConferenceRecordLength);
        browser.conference_count = static_cast<std::int32_t>(conferences.record_count());
        const auto rec = conferences.read(current);
        browser.conference_total_text = right_aligned(get_i32(rec, kConfTotal), 7);
        browser.conference_name = get_text_strict(
            rec, kConfName, 41,
            dos_file_label(browser.conference_file_path) + " record " + std::to_string(current));
    }

    // (the scan counts the messages)
    if (!has_messages(browser.conference_code)) {
        DISPLAY("This conference is empty!", {.foreground = 12, .row = 1, .column = 1});
        GETLINE("Press any key to continue", {.max_length = 1,
                                              .time_limit = kPromptSeconds,
                                              .answer_fg = 11,
                                              .auto_return = true,
                                              .row = 3,
                                              .column = 1,
                                              .echo = false});
        door_set_end_reason("empty conference");
        DOOREXIT("N");
    }
    enter_linked_conference();
    // The scan sets the message count again, and the low and high numbers, from the headers
    // it reads: those of the first and the last header.
    scan_conference();
    browser.thread_page_count = round_up_div(browser.thread_count, 17);
    browser.line_count = list_line_count();
    browser.page_count = round_up_div(browser.line_count, kLinesPerPage);
}

// The list prompt's answers that do no more than draw a page, another or the same again: the
// page keys and every key that is none of list_dispatch's commands.
static bool only_draws_a_page(int key) {
    constexpr std::string_view kCommands = "<>QqCcMmHhRrTtGgNnSs";
    return kCommands.find(static_cast<char>(key)) == std::string_view::npos;
}

void draw_page() {
    // A page that the caller's next key, typed already, would replace at once is not drawn: a
    // flood of keys then costs what reading it costs, and the page after it is the same.
    if (const int key = typed_ahead_answer(); key != 0 && only_draws_a_page(key)) {
        take_typed_ahead_answer();
        browser.last_answer = session.input_text;
        return;
    }
    // The page reaches the caller as one write rather than seven a list line; the prompt
    // follows it.
    OneWrite page;
    CLRSCR(0);
    const std::int32_t last = shown_last_read(last_read_pointer(pointer_user(), browser.current_conference));
    reader.pointer_at_list_time = last;
    const std::string last_text = last == 0 ? "NONE" : std::to_string(last);

    DISPLAY("Number   Date      From            To              Subject",
            {.foreground = 14, .row = 1, .column = 1, .newline = true});
    DISPLAY(kRule, {.foreground = 12, .row = 2, .column = 1, .newline = true});
    const std::int64_t lines = lines_on_page(browser.line_count, browser.current_page, kLinesPerPage);
    if (lines > 0) {
        RecordFile list(shown_list_file_name(), kListLineLength);
        for (std::int64_t j = 1; j <= lines; ++j) {
            const ListLine line = decode_list_line(list.read((browser.current_page - 1) * kLinesPerPage + j));
            show_list_line(line, static_cast<int>(2 + j));
        }
    }
    DISPLAY(kRule, {.foreground = 12, .row = 18, .column = 1, .colour_codes = true});
    if (search_active()) {
        draw_found_status_row();
    } else {
        DISPLAY("`Number of Messages: `" + std::to_string(browser.message_count),
                {.foreground = 14, .row = 19, .column = 1, .colour_codes = true});
        DISPLAY("   `Low: `" + browser.low_number_text, {.foreground = 14, .colour_codes = true});
        DISPLAY("   `High: `" + browser.high_number_text, {.foreground = 14, .colour_codes = true});
        DISPLAY("   `Last: `" + last_text, {.foreground = 14, .colour_codes = true});
    }

    DISPLAY("`Current Conference: `" + browser.conference_name,
            {.foreground = 14, .row = 20, .column = 1, .colour_codes = true});
    const std::string tag = network_tag(browser.current_conference);
    if (!tag.empty()) DISPLAY(tag, {.newline = true});
    else NEWLINES(1);
    DISPLAY("You have been on " + std::to_string(caller.minutes_used) + " minutes with " +
                std::to_string(caller.minutes_left) + " remaining",
            {.foreground = 11, .row = 21, .column = 1, .newline = true});
    DISPLAY(
        "*}[}C*}]}onference, *}[}M*}]}essage, *}[}R*}]}ead, *}[}T*}]}hread, "
        "*}[}H*}]}elp, *}[}Q*}]}uit, *}[}G*}]}oodbye,",
        {.row = 22, .column = 1, .newline = true, .colour_codes = true});
    page.send();
    GETLINE(
        "*}[}-*}]} Prev Page, *}[}+/ENTER*}]} Next Page, *}[}<*}]} Prev Conf, "
        "*}[}>*}]} Next Conf: ",
        {.max_length = 1,
         .time_limit = kPromptSeconds,
         .auto_return = true,
         .row = 23,
         .column = 1});
    browser.last_answer = session.input_text;
}

ListNext list_dispatch() {
    const std::string& a = browser.last_answer;
    const char c = a.size() == 1 ? a[0] : '\0';
    if (a.empty() || a == "+") {
        if (++browser.current_page > browser.page_count) browser.current_page = 1;
        return ListNext::kRedrawPage;
    }
    if (a == "-") {
        if (--browser.current_page < 1) browser.current_page = std::max<std::int64_t>(1, browser.page_count);
        return ListNext::kRedrawPage;
    }
    switch (c) {
        case '<': return step_conference(-1);
        case '>': return step_conference(+1);
        case 'Q': case 'q':
            sign_off();
            door_set_end_reason("quit");
            DOOREXIT("N");
        case 'C': case 'c': return select_conference();
        case 'M': case 'm': return choose_message();
        case 'H': case 'h':
            help_legend();
            return ListNext::kRedrawPage;
        case 'R': case 'r': return choose_and_read();
        case 'T': case 't':
            reader.thread_page = 1;
            reader.thread_mode = 1;
            return thread_list();
        case 'N': case 'n': return new_messages();
        case 'S': case 's': return search_list();
        case 'E': case 'e': return enter_message();
        case 'G': case 'g':
            sign_off();
            set_hangup_flag();
            door_set_end_reason("goodbye");
            DOOREXIT("N");
        default: return ListNext::kRedrawPage;
    }
}

void list_loop() {
    enter_conference();
    for (;;) {
        try {
            draw_page();
            if (list_dispatch() == ListNext::kEnterConference) enter_conference();
        } catch (const LinkedBaseChanged& changed) {
            // the list no longer shows what the linked base holds: it is made again
            diagnose(changed.what());
            leave_found_list();
            enter_conference();
        }
    }
}

}  // namespace varnelle
