// Sysop chat (F10): both sides type to each other on a cleared screen until the sysop's ESC;
// the chat minutes are given back to the caller and the interrupted screen comes back.
#include <string>

#include "door/display.h"
#include "door/input.h"
#include "door/session_state.h"
#include "door/sysop.h"
#include "dropfiles/caller_record.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace varnelle {

namespace {

constexpr int kMinutesPerDay = 1440;
const std::string kEsc(1, '\x1b');

}  // namespace

int chat_minutes(int start_minute, int end_minute) {
    // A chat from 23:58 to 00:03 lasted 5 minutes, not -1435.
    return ((end_minute - start_minute) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
}

void sysop_chat() {
    const std::int16_t saved_display = caller.screen_display;
    caller.screen_display = -1;
    const InterruptedScreen interrupted = save_interrupted_screen();

    CLRSCR(0);
    const LocalTime start = clock_now();
    const int start_minute = visit_clock_minute_of_day();
    DISPLAY(std::string_view{"Sysop CHAT active at " + clock_hhmm(start)},
            {.row = 1, .column = 1, .newline = true});
    session.chat_active = 1;
    session.cursor_row = 3;
    session.cursor_col = 1;

    session.input_text.clear();
    for (;;) {
        console().model().set_cursor(session.cursor_row, session.cursor_col);
        console().flush();
        if (session.input_text == kEsc) break;
        GETLINE("", {.answer_fg = 10, .auto_return = true, .prompt_fg = 11});
    }

    session.input_text.clear();
    NEWLINES(2);
    DISPLAY(std::string_view{"Sysop CHAT ended at " + clock_hhmm(clock_now())}, {.newline = true});
    // The chat's length on the visit clock: the times shown are the wall clock's, but a step
    // of it during the chat gives the caller no minutes and takes none.
    caller.time_taken = static_cast<std::int16_t>(
        caller.time_taken - chat_minutes(start_minute, visit_clock_minute_of_day()));
    STATUSLINES();

    session.chat_active = 0;
    caller.screen_display = saved_display;
    if (caller.screen_display == 0) {
        ScreenModel& m = console().model();
        m.clear_rows(1, 25, 0x07);
        m.set_cursor_visible(false);
        console().flush();
    }

    WAITENTER();
    restore_interrupted_screen(interrupted);
}

}  // namespace varnelle
