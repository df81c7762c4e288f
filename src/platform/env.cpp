// The process environment, read through one function so that the door has one place that
// looks at its variables.
#include "platform/env.h"

#include <cstdlib>

namespace varnelle {

std::optional<std::string> env_get(std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace varnelle
