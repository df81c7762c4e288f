// Helpers of the drop-file tests: the sample files under tests/data/dropfiles and the time of
// day the readers are given for them.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text_file.h"

namespace varnelle::testing {

// The bytes of a sample drop file, as a host wrote it.
inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VARNELLE_TEST_DATA) + "/dropfiles/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> fixture_lines(const std::string& name) { return split_text_lines(fixture(name)); }

// The time of day the readers are given: Monday 15 January 1996, 12:40.
inline constexpr LocalTime kNow{.year = 1996, .month = 1, .day = 15, .hour = 12, .minute = 40, .second = 0};

}  // namespace varnelle::testing
