// The kit's variables for the visit: one SessionState for the whole run.
#include "door/session_state.h"

namespace varnelle {

SessionState session;

}  // namespace varnelle
