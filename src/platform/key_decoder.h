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
    bool pending() const { return state_ != State::kGround; }
    // With UTF-8 on, multi-byte characters are decoded and given as their CP437 glyph (or
    // dropped when the code page has none); off, bytes 128 to 255 are keys of their own.
    void set_utf8(bool on) { utf8_ = on; }

private:
    // Where the bytes stand: between keys, inside a UTF-8 character, after ESC, after ESC O,
    // right after ESC [, among a CSI's parameters, after ESC [ [ (the Linux console's F1-F5).
    enum class State { kGround, kUtf8, kEscape, kSs3, kCsiEntry, kCsiParams, kLinuxFunction };

    void ground(std::uint8_t byte, std::vector<int>& out);
    void utf8_continuation(std::uint8_t byte, std::vector<int>& out);
    void escape(std::uint8_t byte, std::vector<int>& out);
    void ss3(std::uint8_t byte, std::vector<int>& out);
    void csi(std::uint8_t byte, std::vector<int>& out);
    void linux_function(std::uint8_t byte, std::vector<int>& out);
    void finish_csi(char final_byte, std::vector<int>& out);
    void reset();

    State state_ = State::kGround;
    std::string params_;     // a CSI's parameter and intermediate bytes
    bool overlong_ = false;  // the open CSI passed the length bound
    char32_t code_point_ = 0;  // the UTF-8 character read so far
    int utf8_left_ = 0;        // its continuation bytes still due
    bool utf8_ = false;
};

}  // namespace varnelle
