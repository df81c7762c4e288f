// The help legend of the list screen, the sign-off that removes the per-node work files, and
// their removal on every other end of a visit.
#pragma once

namespace varnelle {

// Four lines explaining the colours and marks of the list, then one key.
void help_legend();
// Removes the list work file and the thread work file (the message text work file stays).
void sign_off();
// Removes what the visit left of the list, thread and message text work files, when the
// visit ends without the sign-off: a hang-up, the sysop's end, the time limit, inactivity, a
// run-time error, an empty conference. After the sign-off it leaves everything as that left
// it; before the browser knows the node it does nothing. Never throws: a file that cannot be
// removed is told to the diagnostics.
void remove_work_files_at_end();

}  // namespace varnelle
