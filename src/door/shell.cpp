// The sysop's shell (F5): the caller is told to wait, the command interpreter named by
// COMSPEC runs on the console terminal, and the interrupted screen comes back.
#include <string>

#include "door/display.h"
#include "door/input.h"
#include "door/session_state.h"
#include "door/sysop.h"
#include "door/watch.h"
#include "platform/console.h"
#include "platform/env.h"

namespace varnelle {

void sysop_shell() {
    // Only a sysop who means it sets COMSPEC: a door started on a caller's pseudo-terminal
    // must never hand that caller a shell.
    const std::optional<std::string> comspec = env_get("COMSPEC");
    if (!comspec || comspec->empty() || console().headless()) return;

    const InterruptedScreen interrupted = save_interrupted_screen();

    NEWLINES(1);
    DISPLAY(std::string_view{"Sysop has exited to DOS ..."}, {.foreground = 12, .newline = true});
    NEWLINES(1);

    ScreenModel& m = console().model();
    m.set_window(1, 25);
    m.clear_rows(1, 25, 0x07);
    m.set_cursor(1, 1);
    console().flush();
    console().run_shell(*comspec);
    m.clear_rows(1, 25, 0x07);
    m.set_window(1, 23);
    m.set_cursor(1, 1);
    console().flush();

    // The sysop's absence is not the caller's inactivity; the minutes still count.
    session.last_activity = SECONDSNOW();

    CLRSCR(0);
    NEWLINES(2);
    DISPLAY(std::string_view{"I'm back. Thanks for waiting!"},
            {.foreground = 11, .newline = true, .centre = true});
    WAITENTER();

    restore_interrupted_screen(interrupted);
}

}  // namespace varnelle
