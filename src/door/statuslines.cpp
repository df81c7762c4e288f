// The sysop's rows 24 and 25: the status lines (who is on, how long, with what rights) and
// the legend of the sysop's keys, written straight into the local screen's cells.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/session_state.h"
#include "door/spy.h"
#include "door/sysop.h"
#include "dropfiles/caller_record.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "serial/serial.h"

namespace varnelle {
namespace {

constexpr std::uint8_t kBar = 0x70;         // black on light grey
constexpr std::uint8_t kNodeAttr = 0x4E;    // yellow on red
constexpr std::uint8_t kFlagAttr = 0xF0;    // blinking black on light grey
constexpr int kStatusRow = 24;
constexpr int kLegendRow = 25;
// The caller's character set ("CP437" or "UTF-8") in the free cells before the minutes used.
constexpr int kCharsetCol = 64;

// Writes text into cells from (row, column), cut at column 80; returns the column after it.
int put_text(ScreenModel& model, int row, int column, std::string_view text, std::uint8_t attr) {
    for (char c : text) {
        if (column >= 1 && column <= ScreenModel::kCols)
            model.put_cell(row, column, static_cast<std::uint8_t>(c), attr);
        ++column;
    }
    return column;
}

// A number right-aligned in `places` digit places, with a comma before each group of three
// when `grouped` (the "##,###" layouts).
std::string number_field(long value, int places, bool grouped) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (grouped) {
        for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
            digits.insert(static_cast<std::size_t>(at), ",");
    }
    if (value < 0) digits.insert(0, "-");
    const int width = places + (grouped ? (places - 1) / 3 : 0);
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
    return digits;
}

std::string times_on_text(int times_on) {
    if (times_on > 9999) return number_field(times_on, 5, true);
    if (times_on > 999) return number_field(times_on, 4, true);
    if (times_on > 99) return number_field(times_on, 3, false);
    if (times_on > 9) return number_field(times_on, 2, false);
    return " " + std::to_string(times_on) + " ";
}

// Minutes at column 71 in three places, or from column 70 in four above 999.
void put_minutes(ScreenModel& model, int row, int minutes) {
    if (minutes > 999) put_text(model, row, 70, number_field(minutes, 4, false), kBar);
    else put_text(model, row, 71, number_field(minutes, 3, false), kBar);
}

bool pcboard_kind() {
    return caller.drop_file_type == drop_kind::kPcboardSys || caller.drop_file_type == drop_kind::kUsersSys;
}

int put_node(ScreenModel& model, int row) {
    int col = put_text(model, row, 1, std::to_string(caller.node), kNodeAttr);
    if (caller.node < 10) col = put_text(model, row, col, " ", kBar);
    return col;
}

void open_window(ScreenModel& model) {
    model.set_cursor_visible(false);
    model.set_window(1, 25);
    model.clear_rows(kStatusRow, kLegendRow, kBar);
}

// Back to the text window, white on black, the cursor shown at the tracked position.
void close_window(ScreenModel& model) {
    model.set_window(1, 23);
    model.set_attr(0x0F);
    model.set_cursor(std::clamp(session.cursor_row, 1, 23), std::clamp(session.cursor_col, 1, 80));
    model.set_cursor_visible(true);
    if (&model == &console().model()) console().flush();
}

void draw_status_lines(ScreenModel& model) {
    open_window(model);
    session.help_shown = 0;

    int col = put_node(model, kStatusRow);
    std::string line = "(" + caller.connect_baud;
    if (caller.local_mode == 0 && caller.error_correcting != 0) line += "E";
    line += ") " + caller.user_name;
    col = put_text(model, kStatusRow, col, line, kBar);
    const std::string title = caller.door_name + caller.door_version;
    int title_col = (79 - static_cast<int>(title.size())) / 2;
    if (col > title_col) title_col = col + 2;
    const int after_title = put_text(model, kStatusRow, title_col, title, kBar);
    // only where it leaves a blank after the title
    if (caller.local_mode == 0 && after_title < kCharsetCol)
        put_text(model, kStatusRow, kCharsetCol, serial_charset() == CallerCharset::utf8 ? "UTF-8" : "CP437", kBar);
    put_minutes(model, kStatusRow, caller.minutes_used);
    if (pcboard_kind()) put_text(model, kStatusRow, 74, caller.sysop_flag_char.substr(0, 1), kFlagAttr);
    put_text(model, kStatusRow, 75, caller.logon_time, kBar);

    put_text(model, kLegendRow, 1, caller.ansi == -1 ? "G" : "A", kBar);
    put_text(model, kLegendRow, 3, "(" + caller.last_call_date + ")  ", kBar);
    put_text(model, kLegendRow, 15, "Sec(0)=" + std::to_string(caller.security_level), kBar);
    col = put_text(model, kLegendRow, 27, "Times On=" + times_on_text(caller.times_on), kBar);
    put_text(model, kLegendRow, col,
             "  Up:Dn=" + std::to_string(caller.uploads) + ":" + std::to_string(caller.downloads), kBar);
    put_text(model, kLegendRow, 60, "HOME=Help", kBar);
    put_minutes(model, kLegendRow, caller.minutes_left);
    put_text(model, kLegendRow, 75, clock_hhmm(clock_now()), kBar);

    close_window(model);
}

void draw_help_lines(ScreenModel& model) {
    open_window(model);
    const int col = put_node(model, kStatusRow);
    std::string legend;
    if (pcboard_kind()) {
        legend = "ALT-N = NEXT   ALT-X = DOS    \x18 = Time+   \x19 = Time-   \x1a = Level+   "
                 "\x1b = Level-";
    } else {
        legend = " \x18 = Add Time     \x19 = Subtract Time     \x1a = Add Level     "
                 "\x1b = Subtract Level ";
    }
    put_text(model, kStatusRow, col, legend, kBar);
    put_text(model, kLegendRow, 1,
             "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat", kBar);
    put_text(model, kLegendRow, 12, caller.printer_on == -1 ? "Y" : "N", kBar);
    put_text(model, kLegendRow, 24, caller.page_bell == -1 ? "Y" : "N", kBar);
    put_text(model, kLegendRow, 47, caller.caller_alarm == -1 ? "Y" : "N", kBar);
    close_window(model);
}

// The sysop's rows go onto the local screen while the display is on; with it off, into the
// spies' copy of them.
ScreenModel& sysop_rows_target() {
    return caller.screen_display == -1 ? console().model() : spy_sysop_rows();
}

}  // namespace

void STATUSLINES() {
    // The minutes counted on the visit clock, which a step of the wall clock does not move;
    // the wall clock is only shown.
    const int second = visit_clock_second_of_day();
    caller_recompute_time(caller, second / 3600, second / 60 % 60);
    session.status_refresh_second = second;
    draw_status_lines(sysop_rows_target());
}

void HELPLINES() {
    if (session.help_shown == 0) {
        session.help_shown = 1;
        draw_help_lines(sysop_rows_target());
    } else {
        session.help_shown = 0;
        STATUSLINES();
    }
}

}  // namespace varnelle
