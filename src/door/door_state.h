// The door's own run-wide state besides the kit's variables: what start-up took from the
// command line, local keys not yet taken, the caller's line as input sees it, an error noted
// for the exit, the kit's copy of the caller's screen and the node's lock. One struct, so that
// a test starts from a fresh one.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/caller_charset.h"
#include "platform/caller_input.h"
#include "platform/fd_io.h"
#include "platform/screen_model.h"

namespace varnelle {

struct DoorState {
    // The command line: every argument after the program name, and all of them joined by
    // blanks in upper case with leading blanks dropped.
    std::vector<std::string> arguments;
    std::string command_line;
    bool local_argument = false;  // LOCAL or /LOCAL was one of them
    int dos_major = 7;            // the DOS version query answers 7 here
    // A test of a local visit on a headless console: as if standard input and output were
    // the sysop's terminal.
    bool local_terminal_for_test = false;
    // PORTICO_CHARSET: auto leaves the caller's character set to the terminal probe
    CharsetSetting charset_setting = CharsetSetting::automatic;

    // Local keys decoded but not yet taken: GETLINE takes one key per pass.
    std::deque<int> pending_local_keys;
    // A line descriptor that reported a hang-up the serial layer did not act on: polling it
    // again would return at once on every pass.
    int hung_line_fd = -1;
    // The caller's cursor and function keys come as escape sequences; none of it is typed
    // text. The filter keeps where a sequence stands from one byte to the next.
    CallerEscapeFilter caller_sequences;
    // A caller's keys read ahead for a screen that was about to be drawn again
    // (typed_ahead_answer, typed_ahead_line); the next keys taken from the line, in order.
    std::deque<int> read_ahead_keys;
    // The caller's terminal scrolls rows 1 to 24 only (caller_scroll_region_set): the ways out
    // give it its whole screen back.
    bool scroll_region_set = false;

    // An error noted for the exit's log line (door_note_error).
    bool error_noted = false;
    int noted_code = 0;
    int noted_line = 0;

    // The visit log: whether its start line was written (the end line then follows), and why
    // the visit is ending.
    bool visit_started = false;
    std::string end_reason = "door exit";

    // The kit's own copy of the caller's text screen, and whether the sysop's screen still
    // shows the same: false from the moment the local display missed output or was switched
    // off until both screens are cleared alike.
    ScreenModel caller_screen;
    bool local_is_callers = true;

    // Configuration line 5, the node directory: the spy socket goes there.
    std::string node_directory;
    // The node's lock (varnelle.lck in the node directory), taken at start-up and held until
    // the process ends, so that a second door and the tools see the visit; not open when the
    // visit runs without it.
    UniqueFd node_lock;
    // The sysop's rows 24 and 25 for the spies while the local display is off.
    ScreenModel spy_sysop_rows;
};

extern DoorState door_state;

// A fresh DoorState, as at the start of a run.
void reset_door_state();

}  // namespace varnelle
