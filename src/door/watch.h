// The time and line watch: inactivity, the time limit and carrier.
#pragma once

#include <cstdint>

namespace varnelle {

std::int32_t SECONDSNOW();
void TIMECHECK(std::int32_t last_activity);
[[noreturn]] void CARRIERLOST();

}  // namespace varnelle
