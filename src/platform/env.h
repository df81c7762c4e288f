// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnelle {

// The value of an environment variable, or nullopt when unset.
std::optional<std::string> env_get(std::string_view name);

}  // namespace varnelle
