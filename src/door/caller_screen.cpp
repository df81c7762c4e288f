// The kit's own copy of the caller's text screen, fed beside the sysop's console, and whether
// the sysop's screen still shows what the caller has.
#include "door/caller_screen.h"

#include "door/door_state.h"

#include "dropfiles/caller_record.h"
#include "platform/console.h"

namespace varnelle {
ScreenModel& caller_screen() { return door_state.caller_screen; }

void write_local_copy(int row, int column, std::string_view bytes) {
    ScreenModel& copy = caller_screen();
    copy.set_cursor(row, column);
    copy.feed(bytes);
    if (caller.screen_display == -1) {
        console().model().set_cursor(row, column);
        console().write(bytes);
    } else {
        door_state.local_is_callers = false;
    }
}

void note_local_copy_lost() { door_state.local_is_callers = false; }
void note_both_screens_cleared() { door_state.local_is_callers = true; }
bool local_screen_is_callers() { return door_state.local_is_callers; }

}  // namespace varnelle
