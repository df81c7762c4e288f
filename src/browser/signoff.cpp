// The help legend of the list screen, the sign-off before Quit and Goodbye, and the removal
// of the work files on the visit's other ends.
#include "browser/signoff.h"

#include <new>
#include <string>
#include <vector>

#include "browser/browser_state.h"
#include "browser/jam_conference.h"
#include "browser/message_base.h"
#include "browser/new_scan.h"
#include "browser/search.h"
#include "door/display.h"
#include "door/exit.h"
#include "door/input.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"

namespace varnelle {

namespace {

constexpr const char* kLegend[] = {
    "@LIGHT CYAN@ = public message",
    " *@DARK CYAN@ = private message",
    "         ^D^ = deleted",
    "         `A` = attached file",
};

bool signed_off = false;

}  // namespace

void help_legend() {
    NEWLINES(1);
    for (const char* line : kLegend)
        DISPLAY(line, {.column = 1, .newline = true, .colour_codes = true});
    // the keys beyond those the four lines explain
    const std::string more = caller_may_write() ? ", *}[}E*}]}nter a message" : "";
    DISPLAY("*}[}N*}]}ew messages, *}[}S*}]}earch" + more,
            {.column = 1, .newline = true, .colour_codes = true});
    NEWLINES(1);
    GETLINE(
        "press any key to continue ",
        {.max_length = 1, .time_limit = 180, .answer_fg = 11, .auto_return = true, .echo = false});
}

void sign_off() {
    remove_if_present(list_work_file_name());
    remove_if_present(thread_work_file_name());
    remove_if_present(linked_header_work_file_name());
    remove_if_present(linked_text_work_file_name());
    remove_if_present(found_work_file_name());
    signed_off = true;
}

void remove_work_files_at_end() {
    if (signed_off || browser.node_text.empty()) return;
    std::vector<std::string> names = {thread_work_file_name(), message_text_work_file_name(),
                                      linked_header_work_file_name(), linked_text_work_file_name(),
                                      found_work_file_name()};
    // the list work file is named after the conference entered last (none before the first)
    if (!browser.conference_code.empty()) names.insert(names.begin(), list_work_file_name());
    for (const std::string& name : names) {
        try {
            remove_if_present(name);
        } catch (const DoorError& e) {
            diagnose("at the end of the visit: " + error_diagnostic(e.code, e.line, e.detail));
        } catch (const std::bad_alloc&) {
            diagnose("at the end of the visit: " + name + ": out of memory");
        }
    }
}

}  // namespace varnelle
