// Decodes the escape sequences of xterm and the Linux console (and the UTF-8 of the sysop's
// terminal) into the key codes a PC keyboard gives.
#include "platform/key_decoder.h"

#include <string_view>

#include "platform/cp437.h"

namespace varnelle {
namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::size_t kMaxSequence = 16;  // bytes; a longer CSI is garbage and is dropped

constexpr int kUp = 0x4800, kDown = 0x5000, kRight = 0x4D00, kLeft = 0x4B00;
constexpr int kHome = 0x4700, kEnd = 0x4F00, kPgUp = 0x4900, kPgDn = 0x5100;
constexpr int kIns = 0x5200, kDel = 0x5300, kShiftTab = 0x0F00;
constexpr int kF1 = 0x3B00, kF2 = 0x3C00, kF3 = 0x3D00, kF4 = 0x3E00, kF5 = 0x3F00;
constexpr int kF6 = 0x4000, kF7 = 0x4100, kF8 = 0x4200, kF9 = 0x4300, kF10 = 0x4400;
constexpr int kF11 = 0x8500, kF12 = 0x8600;

struct FinalKey {
    char final_byte;
    int code;
};

// ESC [ <final> (modifier parameters ignored) and ESC O <final>.
constexpr FinalKey kCsiFinals[] = {
    {.final_byte = 'A', .code = kUp},   {.final_byte = 'B', .code = kDown},
    {.final_byte = 'C', .code = kRight}, {.final_byte = 'D', .code = kLeft},
    {.final_byte = 'H', .code = kHome}, {.final_byte = 'F', .code = kEnd},
    {.final_byte = 'P', .code = kF1},   {.final_byte = 'Q', .code = kF2},
    {.final_byte = 'R', .code = kF3},   {.final_byte = 'S', .code = kF4},
    {.final_byte = 'Z', .code = kShiftTab},
};
constexpr FinalKey kSs3Finals[] = {
    {.final_byte = 'A', .code = kUp},   {.final_byte = 'B', .code = kDown},
    {.final_byte = 'C', .code = kRight}, {.final_byte = 'D', .code = kLeft},
    {.final_byte = 'H', .code = kHome}, {.final_byte = 'F', .code = kEnd},
    {.final_byte = 'P', .code = kF1},   {.final_byte = 'Q', .code = kF2},
    {.final_byte = 'R', .code = kF3},   {.final_byte = 'S', .code = kF4},
    {.final_byte = 'M', .code = 13},  // keypad ENTER
};
// The Linux console's F1 to F5: ESC [ [ A to E.
constexpr FinalKey kLinuxFunctionKeys[] = {
    {.final_byte = 'A', .code = kF1}, {.final_byte = 'B', .code = kF2},
    {.final_byte = 'C', .code = kF3}, {.final_byte = 'D', .code = kF4},
    {.final_byte = 'E', .code = kF5},
};

struct TildeKey {
    int number;
    int code;
};

// ESC [ <number> ~
constexpr TildeKey kTildeKeys[] = {
    {.number = 1, .code = kHome},  {.number = 2, .code = kIns},   {.number = 3, .code = kDel},
    {.number = 4, .code = kEnd},   {.number = 5, .code = kPgUp},  {.number = 6, .code = kPgDn},
    {.number = 7, .code = kHome},  {.number = 8, .code = kEnd},   {.number = 11, .code = kF1},
    {.number = 12, .code = kF2},   {.number = 13, .code = kF3},   {.number = 14, .code = kF4},
    {.number = 15, .code = kF5},   {.number = 17, .code = kF6},   {.number = 18, .code = kF7},
    {.number = 19, .code = kF8},   {.number = 20, .code = kF9},   {.number = 21, .code = kF10},
    {.number = 23, .code = kF11},  {.number = 24, .code = kF12},
};

// Alt with a letter (ESC and the letter from a terminal): the PC's scan code of the letter.
constexpr std::uint8_t kAltLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a-m
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n-z
};

template <std::size_t N>
int lookup(const FinalKey (&table)[N], char final_byte) {
    for (const auto& k : table)
        if (k.final_byte == final_byte) return k.code;
    return 0;
}

int alt_letter(std::uint8_t b) {
    if (b >= 'a' && b <= 'z') return kAltLetterScan[b - 'a'] << 8;
    if (b >= 'A' && b <= 'Z') return kAltLetterScan[b - 'A'] << 8;
    return 0;
}

}  // namespace

std::vector<int> KeyDecoder::feed(std::uint8_t byte) {
    std::vector<int> out;
    if (buf_.empty()) {
        start(byte, out);
        return out;
    }

    if (static_cast<std::uint8_t>(buf_[0]) != kEsc) {  // inside a UTF-8 character
        if ((byte & 0xC0) != 0x80) {  // broken character: dropped, the byte stands alone
            buf_.clear();
            utf8_left_ = 0;
            start(byte, out);
            return out;
        }
        buf_ += static_cast<char>(byte);
        if (--utf8_left_ > 0) return out;
        char32_t cp = 0;
        const auto lead = static_cast<std::uint8_t>(buf_[0]);
        cp = lead >= 0xF0 ? lead & 0x07 : lead >= 0xE0 ? lead & 0x0F : lead & 0x1F;
        for (std::size_t i = 1; i < buf_.size(); ++i) cp = cp << 6 | (buf_[i] & 0x3F);
        buf_.clear();
        if (const int glyph = cp437_from_unicode(cp); glyph > 0) out.push_back(glyph);
        return out;
    }

    if (buf_.size() == 1) {  // the byte after ESC
        if (byte == '[' || byte == 'O') {
            buf_ += static_cast<char>(byte);
        } else if (const int alt = alt_letter(byte)) {
            buf_.clear();
            out.push_back(alt);
        } else {
            buf_.clear();
            out.push_back(kEsc);
            start(byte, out);
        }
        return out;
    }

    if (buf_[1] == 'O') {  // ESC O <final>
        buf_.clear();
        if (const int code = lookup(kSs3Finals, static_cast<char>(byte))) out.push_back(code);
        return out;
    }

    // ESC [ ...
    if (buf_.size() == 2 && byte == '[') {
        buf_ += '[';
        return out;
    }
    if (buf_.size() == 3 && buf_[2] == '[') {
        buf_.clear();
        if (const int code = lookup(kLinuxFunctionKeys, static_cast<char>(byte))) out.push_back(code);
        return out;
    }
    if (byte >= 0x20 && byte <= 0x3F) {  // parameters and intermediates
        // past the bound the sequence is only read to its end, then dropped
        if (buf_.size() < kMaxSequence)
            buf_ += static_cast<char>(byte);
        else
            overlong_ = true;
        return out;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        buf_ += static_cast<char>(byte);
        if (overlong_)
            buf_.clear();
        else
            finish_csi(out);
        overlong_ = false;
        return out;
    }
    // A control byte inside the sequence: the sequence is dropped, the byte counts.
    buf_.clear();
    overlong_ = false;
    start(byte, out);
    return out;
}

void KeyDecoder::start(std::uint8_t byte, std::vector<int>& out) {
    if (byte == kEsc) {
        buf_.assign(1, static_cast<char>(kEsc));
    } else if (byte == 127) {
        out.push_back(8);  // the terminal's backspace is the PC's 8
    } else if (byte == 0) {
        // a PC keyboard never gives key code 0
    } else if (byte < 0x80 || !utf8_) {
        out.push_back(byte);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        buf_.assign(1, static_cast<char>(byte));
        utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    }
    // else: a stray continuation byte or an invalid lead; dropped
}

void KeyDecoder::finish_csi(std::vector<int>& out) {
    const std::string_view seq(buf_);
    const char final_byte = seq.back();
    const std::string_view params = seq.substr(2, seq.size() - 3);
    int code = 0;
    if (final_byte == '~') {
        int number = 0;
        for (char c : params) {
            if (c < '0' || c > '9') break;
            number = number * 10 + (c - '0');
            if (number > 999) break;
        }
        for (const auto& k : kTildeKeys)
            if (k.number == number) code = k.code;
    } else if (params.empty() || params.front() != '?') {
        code = lookup(kCsiFinals, final_byte);
    }
    buf_.clear();
    if (code) out.push_back(code);
}

std::vector<int> KeyDecoder::timeout() {
    std::vector<int> out;
    if (buf_.empty()) return out;
    if (static_cast<std::uint8_t>(buf_[0]) == kEsc && buf_.size() <= 2) {
        out.push_back(kEsc);
        if (buf_.size() == 2) out.push_back(static_cast<std::uint8_t>(buf_[1]));
    }
    // a sequence or a UTF-8 character cut off after more bytes is dropped
    buf_.clear();
    utf8_left_ = 0;
    overlong_ = false;
    return out;
}

}  // namespace varnelle
