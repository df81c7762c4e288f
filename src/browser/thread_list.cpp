// The thread list: the threads of the conference seventeen to a page, and the choice of a
// thread to read along.
#include "browser/screens.h"

namespace varnelle {

ListNext thread_list() { return ListNext::kRedrawPage; }

}  // namespace varnelle
