// The kit's own copy of the caller's text screen, fed beside the sysop's console, and whether
// the sysop's screen still shows what the caller has.
#include "door/caller_screen.h"

#include "dropfiles/caller_record.h"
#include "platform/console.h"

namespace varnelle {
namespace {

// False from the moment the local display missed output or was switched off until both
// screens are cleared alike.
bool local_is_callers = true;

}  // namespace

ScreenModel& caller_screen() {
    static ScreenModel copy;
    return copy;
}

void write_local_copy(int row, int column, std::string_view bytes) {
    ScreenModel& copy = caller_screen();
    copy.set_cursor(row, column);
    copy.feed(bytes);
    if (caller.screen_display == -1) {
        console().model().set_cursor(row, column);
        console().write(bytes);
    } else {
        local_is_callers = false;
    }
}

void note_local_copy_lost() { local_is_callers = false; }
void note_both_screens_cleared() { local_is_callers = true; }
bool local_screen_is_callers() { return local_is_callers; }

}  // namespace varnelle
