// The sysop's local console: the process's terminal in raw mode, drawn from the screen model
// fitted to the terminal's size, with its keys decoded into PC key codes; or headless (model
// kept, nothing drawn, no keys).
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/screen_model.h"

namespace varnelle {

// A terminal's size in character cells.
struct TerminalSize {
    int rows = ScreenModel::kRows;
    int cols = ScreenModel::kCols;
    bool operator==(const TerminalSize&) const = default;
};

// The smallest terminal that shows the cursor's row and both status lines.
inline constexpr TerminalSize kSmallestTerminal{.rows = 24, .cols = 80};

// The size the kernel gives the terminal on `fd` (TIOCGWINSZ); 25 x 80 when it gives none.
TerminalSize terminal_size(int fd);

// How the 25 rows fit a terminal of `size` with the cursor on `cursor_row`: all of them when
// it has 25 rows or more; on 24 rows the status lines and 22 rows of the text window, the
// cursor's row among them (the window's top row gives way while the cursor is on row 23).
// Nothing for a terminal below 80 x 24.
std::optional<ScreenFit> screen_fit(TerminalSize size, int cursor_row);

// The one line a terminal below 80 x 24 shows instead of the picture (cut to its width).
std::string small_terminal_note(TerminalSize size);

// SIGWINCH: watch_resizes() installs its handler (without SA_RESTART, so a waiting poll
// returns at once); take_resize() is true once after each resize. resize_fd() is readable from
// a resize until take_resize(): a wait that polls it with its other descriptors never misses a
// resize that came just before the wait (-1 before watch_resizes).
void watch_resizes();
int resize_fd();
bool take_resize();

// The picture of the screen model on one terminal: what that terminal shows now, so that each
// update sends only the change; fitted to the terminal's size, or the note on a small one.
class TerminalPicture {
public:
    void set_utf8(bool utf8) { utf8_ = utf8; }
    // The terminal's new size (it changed, or was just measured): the next update draws all.
    void resize(TerminalSize size);
    TerminalSize size() const { return size_; }
    // The terminal's contents are unknown: the next update draws all.
    void invalidate() { shown_ = Shown::kUnknown; }
    // The output that makes the terminal show `next` (empty when it already does).
    std::string update(const ScreenModel& next);
    // The terminal rows that the last update used from the top.
    int rows_used() const;

private:
    enum class Shown { kUnknown, kPicture, kNote };
    bool utf8_ = false;
    TerminalSize size_;
    Shown shown_ = Shown::kUnknown;
    ScreenFit fit_;
    ScreenModel drawn_;
};

class Console {
public:
    Console() = default;
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Headless when `headless` is set or standard input or output is no terminal. Otherwise the
    // terminal is put in raw mode (restored on every way out, fatal signals included) and
    // cleared to the model's picture.
    void start(bool headless);
    // The same on explicit descriptors (tests use a pseudo-terminal): keys are read from
    // `fd_in`, whose terminal modes are changed, and the picture goes to `fd_out`. Headless
    // when `fd_in` is no terminal.
    void start_on(int fd_in, int fd_out, bool utf8);
    void stop();  // restores the terminal; from then on the console is headless
    bool headless() const { return headless_; }
    bool utf8() const { return utf8_; }

    ScreenModel& model() { return model_; }
    const ScreenModel& model() const { return model_; }

    // Output through the ANSI interpreter of the model, then drawn.
    void write(std::string_view bytes);
    // Brings the terminal up to date with the model (after direct cell writes).
    void flush();
    // Draws the whole picture again (the terminal's contents are unknown).
    void redraw();
    // After a SIGWINCH: measures the terminal again and draws the picture anew for its size.
    // flush() and read_keys() call it, so a waiting GETLINE redraws within its next pass.
    void follow_resize();
    TerminalSize size() const { return picture_.size(); }
    void beep();  // BEL to the terminal, never when headless

    // Descriptor to poll for local keys, or -1 when headless.
    int poll_fd() const;
    // Reads what is waiting (non-blocking) and returns decoded key codes. A terminal that has
    // gone (hang-up, end of file, I/O error) makes the console headless.
    std::vector<int> read_keys();
    // True once the terminal the console had has gone (in reading or in drawing); a console
    // headless from its start never lost one. A visit whose only keyboard it was ends on it.
    bool terminal_lost() const { return lost_; }
    // True while an ESC waits for its possible sequence: poll about 50 ms more, and when
    // nothing came call key_timeout().
    bool key_pending() const { return decoder_.pending(); }
    std::vector<int> key_timeout();

    // Runs the program `command` (a path or a name found on PATH, no shell parsing)
    // interactively on the terminal in its normal mode, then takes raw mode back and redraws.
    // Returns its exit status (128 + signal when a signal ended it), 127 when it could not be
    // run, -1 when headless or when no process could be started.
    int run_shell(const std::string& command);

private:
    void write_terminal(std::string_view bytes);
    void lose_terminal();
    TerminalSize measure() const;
    bool set_modes(const termios& modes);

    bool headless_ = true;
    bool utf8_ = false;
    bool raw_ = false;
    bool lost_ = false;
    int in_fd_ = -1;
    int out_fd_ = -1;
    termios saved_{};
    ScreenModel model_;
    TerminalPicture picture_;
    KeyDecoder decoder_;
};

// The one console of the run.
Console& console();

// True when the locale asks for UTF-8: the first of LC_ALL, LC_CTYPE and LANG that is set
// and not empty names UTF-8 ("UTF-8" or "utf8", any letter case).
bool locale_is_utf8();

}  // namespace varnelle
