// The sysop's local console: the process's terminal in raw mode, drawn from the screen model,
// with its keys decoded into PC key codes; or headless (model kept, nothing drawn, no keys).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_model.h"

namespace varnelle {

class Console {
public:
    // Headless when `headless` is set or standard output is no terminal. Otherwise the
    // terminal is put in raw mode (restored on every way out, fatal signals included).
    void start(bool headless);
    void stop();  // restores the terminal
    bool headless() const { return headless_; }

    ScreenModel& model() { return model_; }
    const ScreenModel& model() const { return model_; }

    // Output through the ANSI interpreter of the model, then drawn.
    void write(std::string_view bytes);
    // Brings the terminal up to date with the model (after direct cell writes).
    void flush();
    void beep();  // BEL to the terminal, never when headless

    // Descriptor to poll for local keys, or -1 when headless.
    int poll_fd() const;
    // Reads what is waiting (non-blocking) and returns decoded key codes.
    std::vector<int> read_keys();
    // True while an ESC waits for its possible sequence (poll with a short timeout then).
    bool key_pending() const { return decoder_.pending(); }

    // Runs `command` interactively on the terminal in its normal mode, then takes raw mode
    // back and redraws. Returns the command's exit status.
    int run_shell(const std::string& command);

private:
    bool headless_ = true;
    bool utf8_ = false;
    bool raw_ = false;
    ScreenModel model_;
    ScreenModel drawn_;
    bool drawn_valid_ = false;
    KeyDecoder decoder_;
};

// The one console of the run.
Console& console();

}  // namespace varnelle
