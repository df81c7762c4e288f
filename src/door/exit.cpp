// The two ends of a run: DOOREXIT (goodbye lines, drop-file write-back, port closed) and
// ERRORREPORT (the sysop told, one line in PORTICO.ERR), with the error texts.
#include "door/exit.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "door/bigtext.h"
#include "door/display.h"
#include "door/door_state.h"
#include "door/doorstart.h"
#include "door/session_state.h"
#include "door/spy.h"
#include "dropfiles/caller_record.h"
#include "dropfiles/drop_kinds.h"
#include "dropfiles/text_fields.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/text_file.h"
#include "serial/serial.h"

namespace varnelle {
namespace {

// Ends a run in one of two ways, both by throwing DoorEnd instead of returning: DOOREXIT with
// status 0, and report_error, which serves both ERRORREPORT overloads, with status 1. Before the
// throw each path closes the visit log and then the spies' view. The paths share door_state: the
// visit-started mark, the end reason, and a noted error that waits there until DOOREXIT logs it. A
// failed drop-file write-back crosses over, turning an orderly exit into an error report.
struct ErrorText {
    ErrorCode code;
    std::string_view text;
};
// Searched front to back by error_text; a code without a row still gets a text, "Undefined error".
constexpr ErrorText kErrorTexts[] = {
    {.code = kNextWithoutFor, .text = "NEXT without FOR"},
    {.code = kSyntaxError, .text = "Syntax Error"},
    {.code = kReturnWithoutGosub, .text = "RETURN without GOSUB"},
    {.code = kOutOfData, .text = "Out of DATA"},
    {.code = kIllegalFunctionCall, .text = "Illegal Function Call"},
    {.code = kOverflow, .text = "Overflow"},
    {.code = kOutOfMemory, .text = "Out of Memory"},
    {.code = kSubscriptOutOfRange, .text = "Subscript out of range"},
    {.code = kDuplicateDefinition, .text = "Duplicate Definition"},
    {.code = kDivisionByZero, .text = "Division by Zero"},
    {.code = kTypeMismatch, .text = "Type Mismatch"},
    {.code = kOutOfStringSpace, .text = "Out of String Space"},
    {.code = kDeviceTimeout, .text = "Device Timeout"},
    {.code = kForWithoutNext, .text = "FOR without NEXT"},
    {.code = kWhileWithoutWend, .text = "WHILE without WEND"},
    {.code = kWendWithoutWhile, .text = "WEND without WHILE"},
    {.code = kFieldOverflow, .text = "FIELD overflow"},
    {.code = kBadFileNumber, .text = "Bad File Number"},
    {.code = kFileNotFound, .text = "File not found"},
    {.code = kBadFileMode, .text = "Bad File Mode"},
    {.code = kFileAlreadyOpen, .text = "File already OPEN"},
    {.code = kDeviceIoError, .text = "Device I/O Error"},
    {.code = kFileAlreadyExists, .text = "File Already Exists"},
    {.code = kDiskFull, .text = "Disk Full"},
    {.code = kInputPastEnd, .text = "Input Past End"},
    {.code = kBadRecordNumber, .text = "Bad record number"},
    {.code = kBadFileName, .text = "Bad file name"},
    {.code = kDeviceUnavailable, .text = "Device unavailable"},
    {.code = kPermissionDenied, .text = "Permission denied"},
    {.code = kPathFileAccessError, .text = "Path/File access error"},
    {.code = kPathNotFound, .text = "Path not found"},
};

constexpr std::string_view kErrorLog = "PORTICO.ERR";
// 207 is 0xCF: blink bit 0x80, background 4 (red), foreground 15 (white).
constexpr std::uint8_t kBlinkingWhiteOnRed = 207;
constexpr std::uint8_t kBlinkingLightRed = 0x8C;
constexpr std::uint8_t kWhite = 0x0F;

// Blanks that centre a text on a screen without positioning: half of what 80 columns leave,
// halves rounded to the even number.
std::string centring_blanks(std::string measured) {
    // Capping the measured copy at 78 keeps the result at 1 or more, so even a very long name gets
    // a leading blank.
    if (measured.size() > 78) measured.resize(78);
    const double half = (80.0 - static_cast<double>(measured.size())) / 2.0;
    // 33 characters give 23.5 and so 24 blanks; 35 give 22.5 and so 22.
    const long n = std::lrint(half);  // the default rounding mode takes halves to even
    return std::string(static_cast<std::size_t>(n < 0 ? 0 : n), ' ');
}

void goodbye_lines() {
    const std::string board = trim_blanks(caller.bbs_name);
    NEWLINES(1);
    const std::string thanks = "Thank you for using ^" + caller.door_name + "^";
    if (caller.ansi == -1) {
        DISPLAY(thanks, {.foreground = 14, .newline = true, .centre = true, .colour_codes = true});
    } else {
        // The measured text is as long as the sentence without its two ^ marks, so the marks do
        // not shift the centring.
        DISPLAY(centring_blanks("Thank YOU FOR USING " + caller.door_name) + thanks,
                {.foreground = 14, .newline = true, .colour_codes = true});
    }
    NEWLINES(1);
    const std::string wait = "Please wait while |" + board + "| reloads.";
    if (caller.ansi == -1) {
        DISPLAY(wait, {.foreground = 11, .centre = true, .colour_codes = true});
    } else {
        DISPLAY(centring_blanks("PLEASE WAIT WHILE " + board + " RELOADS.") + wait,
                {.foreground = 11, .colour_codes = true});
    }
    DISPLAY(" ", {.newline = true});
}

void write_drop_file_back() {
    const int type = caller.drop_file_type;
    // These two kinds return silently; an unknown code below is reported to the sysop instead.
    if (type == drop_kind::kNoFile || type == drop_kind::kGtuserBbs) return;
    const DropKind* kind = drop_kind_for_code(type);
    // An unknown code does not stop the exit: after the message and four seconds DOOREXIT carries
    // on and still ends with status 0.
    if (kind == nullptr) {
        diagnose(caller.drop_file_path + ": not written back: drop-file kind " + std::to_string(type) +
                 " is not one this door writes");
        console().beep();
        local_error_banner();
        local_message(20, 20, "Error writing System File!!", kWhite);
        sleep_seconds(4);
        return;
    }
    // A kind may have no writer; its file is then left as it is, without a message.
    if (kind->write == nullptr) return;
    try {
        kind->write(caller, caller.drop_file_path);
    } catch (const DoorError& e) {
        // ERRORREPORT throws DoorEnd{1} from inside this handler, so the remaining steps of
        // DOOREXIT do not run; report_error ends the visit log and the spies itself.
        ERRORREPORT(e);
    }
}

// A PORTICO.ERR that cannot be written is told to the diagnostics, which still reach syslog
// and standard error when VARNELLE.LOG cannot be written either.
void append_error_log(const std::string& line) {
    // These failures must not travel on: report_error calls this before its own closing steps, and
    // an escaping DoorError would replace the DoorEnd that carries the exit status.
    try {
        append_text_line(kErrorLog, line);
    } catch (const DoorError& e) {
        diagnose(e.detail.empty() ? std::string(kErrorLog) + ": cannot be written" : e.detail);
    } catch (const std::bad_alloc&) {
        diagnose("PORTICO.ERR: out of memory");
    }
}

// Minutes since the door started, by the minute of day of the visit clock (a visit over
// midnight counts on; a step of the wall clock counts nothing).
int minutes_used() {
    const int now = visit_clock_minute_of_day();
    return ((now - caller.door_start_minute) % 1440 + 1440) % 1440;
}

void end_visit_log(int status) {
    // Without a start line there is no end line, and clearing the mark first keeps a second call
    // from writing another.
    if (!door_state.visit_started) return;
    door_state.visit_started = false;
    visit_log_end(door_state.end_reason, minutes_used(), status);
}

void wait_or_key(double seconds);

[[noreturn]] void report_error(int error_code, int line_number, std::string_view detail) {
    diagnose(error_diagnostic(error_code, line_number, detail));
    const std::string_view text = error_text(error_code);
    local_clear_window();
    console().beep();
    BIGTEXT("ERROR!", "#", 8, 20, kBlinkingWhiteOnRed);
    local_message(20, 20, text, kBlinkingLightRed);
    local_message(20, 20 + static_cast<int>(text.size()), "  Aborting.......", kWhite);
    console().model().set_cursor(21, 1);
    console().flush();
    spy_publish();
    wait_or_key(2);
    append_error_log(errorreport_log_line(error_code, line_number));
    caller_scroll_region_lift();
    door_state.end_reason = "error";
    end_visit_log(1);
    spy_end_visit();
    throw DoorEnd{1};
}

std::string error_log_number(long long n) {
    // The number is widened to long long, so negating even the lowest int cannot overflow.
    return (n < 0 ? "-" : " ") + std::to_string(n < 0 ? -n : n) + " ";
}

std::string stamp() {
    // One clock reading serves both parts, so date and time cannot fall on different sides of
    // midnight.
    const LocalTime now = clock_now();
    return " ON " + clock_mmddyyyy(now) + " AT " + clock_hhmmss(now);
}

// Waits about `seconds` for the sysop; a key on the local keyboard ends the wait sooner.
void wait_or_key(double seconds) {
    const int fd = console().poll_fd();
    // With no descriptor to poll, nothing can cut the wait short.
    if (fd < 0) {
        sleep_seconds(seconds);
        return;
    }
    const double deadline = monotonic_seconds() + seconds;
    for (;;) {
        const double left = deadline - monotonic_seconds();
        if (left <= 0) return;
        pollfd pfd{.fd = fd, .events = POLLIN, .revents = 0};
        // The cast drops fractions of a millisecond; without the added 1, the last 0.4 ms would
        // poll with timeout 0 and spin until the deadline.
        const int ready = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (ready > 0) {
            // A hung-up descriptor makes poll return at once every time, so the rest of the time
            // is slept instead.
            if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                sleep_seconds(deadline - monotonic_seconds());
                return;
            }
            // Input that yields no key does not end the wait; the loop goes on with the time left.
            if (!console().read_keys().empty()) return;
        }
    }
}

}  // namespace

std::string errorreport_log_line(int error_code, int line_number) {
    return "Portico: ERROR # " + error_log_number(error_code) + " in Line" +
           error_log_number(line_number) + stamp();
}

std::string doorexit_log_line(int error_code, int line_number) {
    return "Portico: ERROR # " + error_log_number(error_code) + " AT LINE " +
           error_log_number(line_number) + stamp();
}

// The view points at string literals, so it stays valid for the whole run.
std::string_view error_text(int error_code) {
    for (const auto& entry : kErrorTexts)
        if (entry.code == error_code) return entry.text;
    return "Undefined error";
}

void door_note_error(int error_code, int line_number) {
    door_state.error_noted = true;
    door_state.noted_code = error_code;
    door_state.noted_line = line_number;
}

// Code and line keep their old values, which DOOREXIT reads only while the flag is set.
void door_clear_noted_error() { door_state.error_noted = false; }

void local_message(int row, int column, std::string_view text, int attribute) {
    ScreenModel& model = console().model();
    int col = column;
    for (char c : text) {
        // Text beyond the last column is dropped, not wrapped to the next row.
        if (col > ScreenModel::kCols) break;
        model.put_cell(row, col++, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(attribute));
    }
    // After a text that fills the row, col is one past the edge, so the cursor is held at the last
    // column.
    model.set_cursor(row, std::min(col, ScreenModel::kCols));
    console().flush();
}

void local_clear_window() {
    ScreenModel& model = console().model();
    // Rows below 23 keep what they show.
    model.clear_rows(1, 23, 0x07);
    model.set_cursor(1, 1);
    console().flush();
}

void local_error_banner() {
    local_clear_window();
    BIGTEXT("ERROR!", "#", 8, 20, kBlinkingWhiteOnRed);
    console().flush();
}

void DOOREXIT(std::string_view choice) {
    if (door_local_on_command_line()) {
        console().write("\r\nReturning you to DOS");
    } else {
        if (choice == "Y" || choice == "y") goodbye_lines();
        write_drop_file_back();
    }
    if (door_state.error_noted) {
        diagnose(error_diagnostic(door_state.noted_code, door_state.noted_line, {}));
        append_error_log(doorexit_log_line(door_state.noted_code, door_state.noted_line));
    }
    caller_scroll_region_lift();
    if (caller.local_mode == 0) serial_close();
    end_visit_log(0);
    spy_end_visit();
    throw DoorEnd{0};
}

void ERRORREPORT(int error_code, int line_number) { report_error(error_code, line_number, {}); }

void ERRORREPORT(const DoorError& error) { report_error(error.code, error.line, error.detail); }

std::string error_diagnostic(int error_code, int line_number, std::string_view detail) {
    const std::string code = "error " + std::to_string(error_code) + " " + std::string(error_text(error_code)) +
                             ", line " + std::to_string(line_number);
    if (detail.empty()) return code;
    return std::string(detail) + " (" + code + ")";
}

void door_visit_started() {
    door_state.visit_started = true;
    // The default when no other reason follows; a reason set before this call is overwritten.
    door_state.end_reason = "door exit";
}

void door_set_end_reason(std::string_view reason) { door_state.end_reason = std::string(reason); }

}  // namespace varnelle
