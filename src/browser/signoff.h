// The help legend of the list screen and the sign-off that removes the per-node work files.
#pragma once

namespace varnelle {

// Four lines explaining the colours and marks of the list, then one key.
void help_legend();
// Removes the list work file and the thread work file (the message text work file stays).
void sign_off();

}  // namespace varnelle
