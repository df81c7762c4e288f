// Conference and network selection: the conference prompt, the listings and the checks on a
// chosen conference.
#include "browser/screens.h"

namespace varnelle {

ListNext select_conference() { return ListNext::kRedrawPage; }

}  // namespace varnelle
