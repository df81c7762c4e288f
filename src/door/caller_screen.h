// The kit's own copy of the caller's text screen: every outgoing text goes into it as the
// local console takes it, whether or not the sysop has the local display on, so that a chat
// or a shell can give the caller back their screen after the display was off.
#pragma once

#include <string_view>

#include "platform/screen_model.h"

namespace varnelle {

// The copy: the console's ANSI interpretation with rows 1 to 23 as its window; rows 24 and 25
// stay blank (the status lines are the sysop's alone).
ScreenModel& caller_screen();

// The local copy of an outgoing text written at (row, column): into the caller's screen copy
// always, onto the sysop's screen while `screen_display` is -1.
void write_local_copy(int row, int column, std::string_view bytes);

// The sysop's screen stops holding the caller's screen once output went out without its local
// copy or the display was switched off (which clears it); it holds it again after a clear of
// both screens with the display on. Until then SCRSAVE takes the text rows from the copy.
void note_local_copy_lost();
void note_both_screens_cleared();
bool local_screen_is_callers();

}  // namespace varnelle
