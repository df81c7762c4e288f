// The sysop's hot keys on the local console: time, security level, the host's flags, the
// local display, the end of the visit, chat and the shell.
#include <array>

#include "door/exit.h"
#include "door/session_state.h"
#include "door/spy.h"
#include "door/sysop.h"
#include "dropfiles/caller_record.h"
#include "platform/console.h"
#include "platform/pc_keys.h"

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
    if (caller.drop_file_type == drop_kind::kPcboardSys ||
        caller.drop_file_type == drop_kind::kUsersSys) {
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
    {.code = pc_key::kUp, .run = [] { caller.time_taken -= kTimeStep; STATUSLINES(); }},
    {.code = pc_key::kDown, .run = [] { caller.time_taken += kTimeStep; STATUSLINES(); }},
    {.code = pc_key::kRight, .run = [] { caller.security_level += 1; STATUSLINES(); }},
    {.code = pc_key::kLeft, .run = [] { caller.security_level -= 1; STATUSLINES(); }},
    {.code = pc_key::kHome, .run = [] { HELPLINES(); }},
    {.code = pc_key::kF3, .run = [] { toggle(caller.printer_on); show_toggled(); }},
    {.code = pc_key::kF4, .run = [] { toggle(caller.page_bell); show_toggled(); }},
    {.code = pc_key::kF5, .run = [] { sysop_shell(); }},
    {.code = pc_key::kF7, .run = [] { toggle(caller.caller_alarm); show_toggled(); }},
    {.code = pc_key::kF8, .run = [] {
                    door_set_end_reason("sysop");
                    DOOREXIT("Y");
                }},
    {.code = pc_key::kF9, .run = [] { local_display_toggle(); }},
    {.code = pc_key::kF10, .run = [] { if (session.chat_active == 0) sysop_chat(); }},
    {.code = pc_key::kAltX, .run = [] { toggle_sysop_flag("X"); }},
    {.code = pc_key::kAltN, .run = [] { toggle_sysop_flag("N"); }},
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
