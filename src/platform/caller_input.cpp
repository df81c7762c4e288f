// The caller's escape sequences taken whole and dropped, so that only typed text reaches a prompt.
#include "platform/caller_input.h"

namespace varnelle {

namespace {

constexpr int kEsc = 27;

bool is_control(int b) { return b < 0x20 || b == 0x7F; }
bool is_parameter(int b) { return b >= 0x30 && b <= 0x3F; }
bool is_intermediate(int b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(int b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

int CallerEscapeFilter::feed(int byte, double now) {
    if (state_ != State::text && now - last_ > kSequenceGap) state_ = State::text;
    if (state_ == State::text) {
        if (byte != kEsc) return byte;
        state_ = State::escape;
        last_ = now;
        length_ = 0;
        return -1;
    }
    last_ = now;
    if (byte == kEsc) {  // a new sequence begins; the unfinished one is dropped
        state_ = State::escape;
        length_ = 0;
        return -1;
    }
    if (is_control(byte)) {
        state_ = State::text;
        return byte;
    }
    if (++length_ > kLongestSequence) {
        state_ = State::text;
        return -1;
    }
    switch (state_) {
        case State::escape:
            if (byte == '[') state_ = State::csi;
            else if (byte == 'O') state_ = State::ss3;
            else if (is_intermediate(byte)) state_ = State::intermediate;
            else state_ = State::text;  // ESC and one character (Alt and a key)
            return -1;
        case State::csi:
            if (byte == '[' && length_ == 2) return -1;  // ESC [ [ A: the Linux console's F1
            if (is_parameter(byte) || is_intermediate(byte)) return -1;
            state_ = State::text;  // the final byte, or a byte no sequence holds
            return is_final(byte) ? -1 : byte;
        case State::ss3:
            state_ = State::text;
            return -1;
        case State::intermediate:
            if (is_intermediate(byte)) return -1;
            state_ = State::text;
            return -1;
        case State::text:
            break;
    }
    return byte;
}

}  // namespace varnelle
