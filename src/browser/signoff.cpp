// The help legend of the list screen and the sign-off before Quit and Goodbye.
#include "browser/signoff.h"

#include "browser/message_base.h"
#include "door/display.h"
#include "door/input.h"

namespace varnelle {

namespace {

constexpr const char* kLegend[] = {
    "@LIGHT CYAN@ = public message",
    " *@DARK CYAN@ = private message",
    "         ^D^ = deleted",
    "         `A` = attached file",
};

}  // namespace

void help_legend() {
    NEWLINES(1);
    for (const char* line : kLegend)
        DISPLAY(line, {.column = 1, .newline = true, .colour_codes = true});
    NEWLINES(1);
    GETLINE(
        "press any key to continue ",
        {.max_length = 1, .time_limit = 180, .answer_fg = 11, .auto_return = true, .echo = false});
}

void sign_off() {
    remove_if_present(list_work_file_name());
    remove_if_present(thread_work_file_name());
}

}  // namespace varnelle
