// The one browser state and reader state of the run.
#include "browser/browser_state.h"

namespace varnelle {

BrowserState browser;
ReaderState reader;

}  // namespace varnelle
