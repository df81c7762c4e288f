// Door start-up: command line, configuration file, drop-file kind and reader, status lines
// and the caller's port.
#pragma once

#include <string_view>

namespace varnelle {

void DOORSTART();
// The existence check before a drop file is opened; a missing file ends through ERRORREPORT
// with error 53 at `location`.
void CHECKDROPFILE(std::string_view path, int location);

}  // namespace varnelle
