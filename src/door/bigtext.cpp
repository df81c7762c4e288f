// BIGTEXT: a word in block letters on the local screen, written cell by cell as the BIOS
// did, in the shapes of the PC's 8 x 8 font.
#include "door/bigtext.h"

#include "platform/console.h"

namespace varnelle {

namespace {
constexpr std::uint8_t kFullBlock = 219;
constexpr int kGlyphSize = 8;  // pixels across and down
}  // namespace

void BIGTEXT(std::string_view text, std::string_view block, int row, int column, int attribute) {
    const std::uint8_t ch = block.empty() ? kFullBlock : static_cast<std::uint8_t>(block.front());
    const auto attr = static_cast<std::uint8_t>(attribute);
    ScreenModel& screen = console().model();
    for (int y = 0; y < kGlyphSize; ++y) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::uint8_t bits = font8x8_glyph(static_cast<unsigned char>(text[i]))[y];
            for (int x = 0; x < kGlyphSize; ++x) {
                // put_cell leaves positions off the screen alone: the word is clipped there
                if (bits & (0x80 >> x))
                    screen.put_cell(row + y, column + static_cast<int>(i) * kGlyphSize + x, ch, attr);
            }
        }
    }
    console().flush();
}

}  // namespace varnelle
