// Block letters on the local screen in the shapes of the PC's 8 x 8 font.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnelle {

// Each set pixel becomes `block` (character 219 when empty) in `attribute`.
void BIGTEXT(std::string_view text, std::string_view block, int row, int column, int attribute);
// The 8 rows of the font shape of character `ch` (0 to 127), highest bit leftmost.
const std::uint8_t* font8x8_glyph(unsigned char ch);

}  // namespace varnelle
