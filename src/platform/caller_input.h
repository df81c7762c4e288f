// What a caller's terminal sends besides typed characters: the escape sequences of cursor and
// function keys (and late answers to the door's own requests) are taken whole and dropped.
#pragma once

namespace varnelle {

// Fed the caller's bytes one at a time, gives back those that are typed text. A sequence is
// ESC followed by CSI ("[", parameters, intermediates, a final byte; "[ [ x" as the Linux
// console sends F1 to F5), SS3 ("O" and one byte) or intermediates and a final byte. A byte
// that comes more than kSequenceGap seconds after the one before belongs to no sequence:
// an ESC key alone is dropped and what is typed after it counts again. A control character
// inside a sequence (a CR) ends it and is kept.
class CallerEscapeFilter {
public:
    static constexpr double kSequenceGap = 0.3;   // seconds
    static constexpr int kLongestSequence = 32;  // bytes after ESC

    // The byte (0 to 255) for the prompt, or -1 when it belongs to a sequence. `now` in
    // seconds on any steady clock.
    int feed(int byte, double now);

private:
    enum class State { text, escape, csi, ss3, intermediate };
    State state_ = State::text;
    double last_ = 0;  // when the sequence's latest byte came
    int length_ = 0;
};

}  // namespace varnelle
