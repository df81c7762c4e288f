// The message reader: the number prompt of "M" and "R", the message with its header and
// paged text, and the walk along the list.
#include "browser/screens.h"

namespace varnelle {

ListNext choose_message() { return ListNext::kRedrawPage; }
ListNext choose_and_read() { return ListNext::kRedrawPage; }

}  // namespace varnelle
