// Door start-up: command line, configuration file, drop-file kind and reader, status lines
// and the caller's port.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/caller_charset.h"

namespace varnelle {

// The program's command line as DOS passed it (argv[1..] joined by blanks, upper case), and
// whether an argument of its own is LOCAL or /LOCAL.
void door_set_command_line(int argc, char** argv);
const std::string& door_command_line();
bool door_local_on_command_line();
// argv[1..] as given (argv[1] is the configuration path).
const std::vector<std::string>& door_arguments();

// Reads the command line set by door_set_command_line, the configuration file and
// the drop file, draws the status lines and opens the caller's port. Start-up failures end
// the run: configuration errors with DoorEnd{2}, run-time errors through ERRORREPORT.
void DOORSTART();
// The existence check before a drop file is opened; a missing file ends through ERRORREPORT
// with error 53 at `location`.
void CHECKDROPFILE(std::string_view path, int location);

// Configuration line 1 as the drop-file path: trimmed, upper case, then %PCBDRIVE%, %PCBDIR%,
// %PCBNODE% and %WCNODEID% replaced (first occurrence each) by their environment values.
std::string expand_drop_file_path(std::string_view config_line);
// The node that the drop file named by configuration `config` (its lines) is for, read as
// start-up reads it; 0 when there is no drop file to read.
int drop_file_node(const std::vector<std::string>& config);
// "/FD" and the interrupt-line rule over the options after the configuration path: sets
// use_fossil and irq in the caller record.
void read_command_line_options();

// PORTICO_CHARSET as start-up read it: auto leaves the choice to the terminal probe.
CharsetSetting door_charset_setting();

// The DOS version the start-up checks (7 here); a test can make it refuse.
void door_set_dos_version_for_test(int major);
// A local visit needs the sysop's terminal on standard input and output; a test of local mode
// on a headless console lets it start without one.
void door_allow_local_without_terminal_for_test(bool allow);

}  // namespace varnelle
