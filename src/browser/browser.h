// The browser's program entry: start-up, the home list screen and the three ends.
#pragma once

namespace varnelle {

int browser_main(int argc, char** argv);

}  // namespace varnelle
