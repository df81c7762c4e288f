// Terminal input bytes into PC key codes: ordinary characters as their code, extended keys as
// scan code x 256 (Up 0x4800, F10 0x4400, Alt-X 0x2D00), ESC alone 27 after a short pause.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnelle {

class KeyDecoder {
public:
    // Feeds one byte; returns the keys it completes (none while a sequence is open).
    std::vector<int> feed(std::uint8_t byte);
    // Called when no byte followed within about 50 ms: an open sequence ends as its bytes
    // (a lone ESC gives 27).
    std::vector<int> timeout();
    bool pending() const { return !buf_.empty(); }

private:
    std::string buf_;
};

}  // namespace varnelle
