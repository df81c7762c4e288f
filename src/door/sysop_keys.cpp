// The sysop's hot keys on the local console: time, security level, the host's flags, the
// local display, the end of the visit, chat and the shell.
#include <array>

#include "door/exit.h"
#include "door/session_state.h"
#include "door/spy.h"
#include "door/sysop.h"
#include "dropfiles/caller_record.h"
#include "platform/console.h"

namespace varnelle {

namespace {

constexpr int kTimeStep = 5;  // minutes per arrow press

void status_lines_if_shown() {
    if (caller.screen_display == -1) STATUSLINES();
}

void toggle(std::int16_t& flag) { flag = flag == -1 ? 0 : -1; }

// After a toggle the help lines are drawn afresh, so they show the new value.
void show_toggled() {
    session.help_shown = 0;
    HELPLINES();
}

// The drop files of kinds 1 and 2 carry the sysop's next-action flag.
void toggle_sysop_flag(const char* letter) {
    if (caller.drop_file_type == 1 || caller.drop_file_type == 2) {
        caller.sysop_flag_char = caller.sysop_flag_char == letter ? " " : letter;
    }
    status_lines_if_shown();
}

void local_display_toggle() {
    ScreenModel& m = console().model();
    if (caller.screen_display == -1) {
        caller.screen_display = 0;
        // the spies keep the sysop's rows as they were
        for (int row = 24; row <= ScreenModel::kRows; ++row)
            for (int col = 1; col <= ScreenModel::kCols; ++col)
                spy_sysop_rows().put_cell(row, col, m.cell(row, col).ch, m.cell(row, col).attr);
        m.set_window(1, 25);
        m.clear_rows(1, 25, 0x07);
        m.set_window(1, 23);
        m.set_cursor(1, 1);
        m.set_cursor_visible(false);
        console().flush();
    } else {
        caller.screen_display = -1;
        m.clear_rows(24, 25, 0x70);
        m.set_window(1, 23);
        m.set_cursor(1, 1);
        console().flush();
        STATUSLINES();
    }
}

struct SysopKey {
    int code;  // PC key code (KEYCODE)
    void (*run)();
};

constexpr SysopKey kSysopKeys[] = {
    {.code = 0x4800, .run = [] { caller.time_taken -= kTimeStep; STATUSLINES(); }},   // Up
    {.code = 0x5000, .run = [] { caller.time_taken += kTimeStep; STATUSLINES(); }},   // Down
    {.code = 0x4D00, .run = [] { caller.security_level += 1; STATUSLINES(); }},       // Right
    {.code = 0x4B00, .run = [] { caller.security_level -= 1; STATUSLINES(); }},       // Left
    {.code = 0x4700, .run = [] { HELPLINES(); }},                                      // Home
    {.code = 0x3D00, .run = [] { toggle(caller.printer_on); show_toggled(); }},       // F3
    {.code = 0x3E00, .run = [] { toggle(caller.page_bell); show_toggled(); }},        // F4
    {.code = 0x3F00, .run = [] { sysop_shell(); }},                                    // F5
    {.code = 0x4100, .run = [] { toggle(caller.caller_alarm); show_toggled(); }},     // F7
    {.code = 0x4200, .run = [] { DOOREXIT("Y"); }},                                    // F8
    {.code = 0x4300, .run = [] { local_display_toggle(); }},                           // F9
    {.code = 0x4400, .run = [] { if (session.chat_active == 0) sysop_chat(); }},       // F10
    {.code = 0x2D00, .run = [] { toggle_sysop_flag("X"); }},                           // ALT-X
    {.code = 0x3100, .run = [] { toggle_sysop_flag("N"); }},                           // ALT-N
    // ESC (27) ends the input while chat runs; GETLINE sees to that itself.
};

}  // namespace

void sysop_key(int code) {
    for (const SysopKey& key : kSysopKeys) {
        if (key.code == code) {
            key.run();
            return;
        }
    }
}

}  // namespace varnelle
