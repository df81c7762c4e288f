// The two ends of a run: the orderly door exit and the error report, with the error texts.
#pragma once

#include <string_view>

namespace varnelle {

// Goodbye lines ("Y"), drop-file write-back, port closed; ends the run (throws DoorEnd{0}).
[[noreturn]] void DOOREXIT(std::string_view choice);
// Local error display, a line in PORTICO.ERR, ends at once (throws DoorEnd{1}).
[[noreturn]] void ERRORREPORT(int error_code, int line_number);
std::string_view error_text(int error_code);

// The program's command line as DOS passed it (argv[1..] joined by blanks, upper case), and
// whether an argument of its own is LOCAL or /LOCAL.
void door_set_command_line(int argc, char** argv);
const std::string& door_command_line();
bool door_local_on_command_line();

}  // namespace varnelle
