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
    // Called when no byte followed within about 50 ms: a lone ESC gives 27, ESC and one more
    // byte end as those keys, a cut-off sequence is dropped.
    std::vector<int> timeout();
    bool pending() const { return !buf_.empty(); }
    // With UTF-8 on, multi-byte characters are decoded and given as their CP437 glyph (or
    // dropped when the code page has none); off, bytes 128 to 255 are keys of their own.
    void set_utf8(bool on) { utf8_ = on; }

private:
    void start(std::uint8_t byte, std::vector<int>& out);
    void finish_csi(std::vector<int>& out);
    std::string buf_;
    int utf8_left_ = 0;  // continuation bytes still due
    bool overlong_ = false;  // the open sequence passed the length bound
    bool utf8_ = false;
};

}  // namespace varnelle
