// The two ends of a run: the orderly door exit and the error report, with the error texts.
#pragma once

#include <string>
#include <string_view>

namespace varnelle {

struct DoorError;

// Goodbye lines ("Y"), drop-file write-back, port closed; ends the run (throws DoorEnd{0}).
[[noreturn]] void DOOREXIT(std::string_view choice);
// Local error display, a line in PORTICO.ERR, ends at once (throws DoorEnd{1}). The error
// also goes to the diagnostics (platform/diagnostics.h) with its code, text and place.
[[noreturn]] void ERRORREPORT(int error_code, int line_number);
// The same for a failure caught as DoorError: the diagnostics get its detail too, which names
// the file, path or variable it concerns.
[[noreturn]] void ERRORREPORT(const DoorError& error);
// The diagnostics' text for an error: "DETAIL (error 53 File not found, line 73)", or
// "error 53 File not found, line 73" when there is no detail.
std::string error_diagnostic(int error_code, int line_number, std::string_view detail);

// The visit log (platform/diagnostics.h): door start-up writes the start line once the caller
// and the line are known; from then on DOOREXIT and ERRORREPORT write the end line with the
// reason last set (set before DOOREXIT: "quit", "goodbye", "hang-up", "time limit",
// "keyboard time-out", "sysop"; ERRORREPORT's is "error"), the minutes since the door started
// and the exit status.
void door_visit_started();
void door_set_end_reason(std::string_view reason);
std::string_view error_text(int error_code);

// A run-time error that a module met and went on from: DOOREXIT logs it in its own line form
// ("... AT LINE ..."). The last one noted counts.
void door_note_error(int error_code, int line_number);
void door_clear_noted_error();

// The two PORTICO.ERR line forms, stamped with the clock's date and time; each number with
// one leading blank (a minus sign when negative) and one trailing blank.
std::string errorreport_log_line(int error_code, int line_number);  // "... in Line ..."
std::string doorexit_log_line(int error_code, int line_number);     // "... AT LINE ..."

// The sysop's screen only, never the caller's line: text written into cells at (row, column)
// in a PC attribute; the text window cleared; the window cleared with the big "ERROR!".
void local_message(int row, int column, std::string_view text, int attribute);
void local_clear_window();
void local_error_banner();

}  // namespace varnelle
