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
    for (const char* line : kLegend) DISPLAY(line, 15, 0, 0, 0, 0, 1, 1, 0, 0, 1);
    NEWLINES(1);
    GETLINE(1, 180, 11, 0, 1, "press any key to continue ", 15, 0, 0, 0, 0);
}

void sign_off() {
    remove_if_present(list_work_file_name());
    remove_if_present(thread_work_file_name());
}

}  // namespace varnelle
