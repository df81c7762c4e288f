// Decodes the escape sequences of xterm and the Linux console (and the UTF-8 of the sysop's
// terminal) into the key codes a PC keyboard gives.
#include "platform/key_decoder.h"

#include <string_view>

#include "platform/cp437.h"
#include "platform/pc_keys.h"

namespace varnelle {
namespace {

using namespace pc_key;

constexpr std::size_t kMaxSequence = 16;  // bytes; a longer CSI is garbage and is dropped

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
    {.final_byte = 'M', .code = kEnter},  // keypad ENTER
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

template <std::size_t N>
int lookup(const FinalKey (&table)[N], char final_byte) {
    for (const auto& k : table)
        if (k.final_byte == final_byte) return k.code;
    return 0;
}

}  // namespace

std::vector<int> KeyDecoder::feed(std::uint8_t byte) {
    std::vector<int> out;
    switch (state_) {
        case State::kGround: ground(byte, out); break;
        case State::kUtf8: utf8_continuation(byte, out); break;
        case State::kEscape: escape(byte, out); break;
        case State::kSs3: ss3(byte, out); break;
        case State::kCsiEntry:
        case State::kCsiParams: csi(byte, out); break;
        case State::kLinuxFunction: linux_function(byte, out); break;
    }
    return out;
}

void KeyDecoder::reset() {
    state_ = State::kGround;
    params_.clear();
    overlong_ = false;
    code_point_ = 0;
    utf8_left_ = 0;
}

void KeyDecoder::ground(std::uint8_t byte, std::vector<int>& out) {
    if (byte == kEsc) {
        state_ = State::kEscape;
    } else if (byte == kDel127) {
        out.push_back(kBackspace);  // the terminal's backspace is the PC's 8
    } else if (byte == 0) {
        // a PC keyboard never gives key code 0
    } else if (byte < 0x80 || !utf8_) {
        out.push_back(byte);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        state_ = State::kUtf8;
        utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
        code_point_ = byte >= 0xF0 ? byte & 0x07 : byte >= 0xE0 ? byte & 0x0F : byte & 0x1F;
    }
    // else: a stray continuation byte or an invalid lead; dropped
}

void KeyDecoder::utf8_continuation(std::uint8_t byte, std::vector<int>& out) {
    if ((byte & 0xC0) != 0x80) {  // broken character: dropped, the byte stands alone
        reset();
        ground(byte, out);
        return;
    }
    code_point_ = code_point_ << 6 | (byte & 0x3F);
    if (--utf8_left_ > 0) return;
    const char32_t cp = code_point_;
    reset();
    if (const int glyph = cp437_from_unicode(cp); glyph > 0) out.push_back(glyph);
}

void KeyDecoder::escape(std::uint8_t byte, std::vector<int>& out) {
    if (byte == '[') {
        state_ = State::kCsiEntry;
    } else if (byte == 'O') {
        state_ = State::kSs3;
    } else if (const int alt = alt_letter(byte)) {
        reset();
        out.push_back(alt);
    } else {
        reset();
        out.push_back(kEsc);
        ground(byte, out);
    }
}

void KeyDecoder::ss3(std::uint8_t byte, std::vector<int>& out) {
    reset();
    if (const int code = lookup(kSs3Finals, static_cast<char>(byte))) out.push_back(code);
}

void KeyDecoder::linux_function(std::uint8_t byte, std::vector<int>& out) {
    reset();
    if (const int code = lookup(kLinuxFunctionKeys, static_cast<char>(byte))) out.push_back(code);
}

// ESC [ ...: parameters and intermediates up to a final byte.
void KeyDecoder::csi(std::uint8_t byte, std::vector<int>& out) {
    if (state_ == State::kCsiEntry && byte == '[') {
        state_ = State::kLinuxFunction;
        return;
    }
    state_ = State::kCsiParams;
    if (byte >= 0x20 && byte <= 0x3F) {
        // past the bound the sequence is only read to its end, then dropped
        if (params_.size() + 2 < kMaxSequence)  // ESC [ and the parameters
            params_ += static_cast<char>(byte);
        else
            overlong_ = true;
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        if (!overlong_) finish_csi(static_cast<char>(byte), out);
        reset();
        return;
    }
    // A control byte inside the sequence: the sequence is dropped, the byte counts.
    reset();
    ground(byte, out);
}

void KeyDecoder::finish_csi(char final_byte, std::vector<int>& out) {
    const std::string_view params(params_);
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
    if (code) out.push_back(code);
}

std::vector<int> KeyDecoder::timeout() {
    std::vector<int> out;
    // ESC alone, or ESC and one more byte, are those keys; a sequence or a UTF-8 character
    // cut off after more bytes is dropped.
    if (state_ == State::kEscape) out = {kEsc};
    else if (state_ == State::kSs3) out = {kEsc, 'O'};
    else if (state_ == State::kCsiEntry) out = {kEsc, '['};
    reset();
    return out;
}

}  // namespace varnelle
