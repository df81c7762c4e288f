// The error code a call fails with, for tests of the door's run-time errors.
#pragma once

#include <functional>

#include "platform/door_error.h"

namespace varnelle::testing {

// The code of the DoorError the call throws; 0 when it throws none.
inline int error_code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DoorError& e) {
        return e.code;
    }
    return 0;
}

}  // namespace varnelle::testing
