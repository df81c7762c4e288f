// The node spy's stream: frames between the door and a spy attached to its socket. The door
// sends the screen model (whole pictures and runs of changed cells); a spy sends key codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_model.h"

namespace varnelle {

// Every frame is one type byte, a payload length (two bytes, low byte first) and the payload.
//   door to spy:  'H' node (2 bytes)               the door's greeting
//                 'P' 2000 cells (character, attribute), cursor row, column, shown (0 or 1)
//                 'C' row, column, then cells (character, attribute) along that row
//                 'U' cursor row, column, shown
//                 'E' node (2 bytes)               the visit ended
//   spy to door:  'K' key code (2 bytes)           a PC key code as the key decoder gives it
// A spy sends a key frame at least every kSpyKeepAliveSeconds: when the sysop types nothing,
// the key frame of F5, which the door never takes from a spy (a shell needs the console's own
// terminal), so that a door of any age passes it over. A spy the door hears no whole frame
// from for kSpyStallSeconds (silent, or stopped in the middle of a frame) is dropped.
constexpr int kSpyKeepAliveKey = 0x3F00;
constexpr double kSpyKeepAliveSeconds = 2;
constexpr double kSpyStallSeconds = 10;
constexpr std::size_t kSpyFrameHeader = 3;
constexpr std::size_t kSpyPictureBytes = ScreenModel::kRows * ScreenModel::kCols * 2 + 3;
constexpr std::size_t kSpyMaxPayload = kSpyPictureBytes;

std::string spy_hello_frame(int node);
std::string spy_picture_frame(const ScreenModel& picture);
// The frames that turn `last` into `next`: a run frame for every stretch of changed cells on a
// row, and a cursor frame when the cursor moved or was shown or hidden. Empty when the two
// pictures are the same.
std::string spy_change_frames(const ScreenModel& last, const ScreenModel& next);
std::string spy_end_frame(int node);
std::string spy_key_frame(int code);

// True for the codes the console's key decoder gives: a character 1 to 255, or an extended
// key (scan code 1 to 255, times 256).
bool spy_key_code_valid(int code);

// Collects whole frames out of a byte stream that arrives in any pieces. A frame longer than
// kSpyMaxPayload breaks the stream for good.
class SpyFrameReader {
public:
    struct Frame {
        char type = 0;
        std::string_view payload;  // valid until the next call
    };
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole frame, or false when none is complete yet or the stream is broken.
    bool next(Frame& frame);
    bool broken() const { return broken_; }
    // Bytes of a frame not yet complete.
    std::size_t pending() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

// The door's side: key frames from a spy. Anything else (another type, a wrong length, a code
// the key decoder never gives) breaks the stream, and the door drops that spy.
class SpyKeyReader {
public:
    // Returns false once the stream is broken; the keys of the good frames before it are kept.
    bool feed(std::string_view bytes, std::vector<int>& keys);
    // Whole key frames read so far, keep-alives included.
    std::size_t frames() const { return frames_read_; }
    // True while part of a frame waits for the rest.
    bool in_frame() const { return frames_.pending() > 0; }

private:
    SpyFrameReader frames_;
    std::size_t frames_read_ = 0;
    bool broken_ = false;
};

// The spy's side: the door's frames applied to the spy's copy of the screen model.
class SpyScreenReader {
public:
    enum class State { kWaiting, kAttached, kEnded, kBroken };
    // Applies what is complete; returns the state after it.
    State feed(std::string_view bytes, ScreenModel& screen);
    State state() const { return state_; }
    int node() const { return node_; }  // from the greeting or the end; 0 before either

private:
    bool apply(const SpyFrameReader::Frame& frame, ScreenModel& screen);
    SpyFrameReader frames_;
    State state_ = State::kWaiting;
    int node_ = 0;
};

}  // namespace varnelle
