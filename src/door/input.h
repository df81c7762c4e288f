// All input of the door: GETLINE over the caller's line and the local keyboard, the ENTER
// pause, the ANSI probe and key codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnelle {

// How GETLINE takes an answer. A maximum length or time limit (seconds) of 0 has none; with
// auto-return the answer ends by itself at its maximum length; row and column 0 put the
// prompt where the cursor is; without echo the typing is not shown.
struct GetlineOptions {
    int max_length = 0;
    std::int32_t time_limit = 0;
    int answer_fg = 15;
    int answer_bg = 0;
    bool auto_return = false;
    int prompt_fg = 15;
    int prompt_bg = 0;
    int row = 0;
    int column = 0;
    bool echo = true;
    // Bytes 128 to 254 (the CP437 letters a caller types) are taken as well as 32 to 126.
    bool cp437_letters = false;
};

// GETLINE(prompt with colour codes, {.max_length = 1, .auto_return = true}). The answer is
// left in session.input_text ("-1" when the time limit ran out).
void GETLINE(std::string_view prompt, const GetlineOptions& options);
// GETLINE(maximum length, time limit in seconds, answer colours, auto-return, prompt, prompt
// colours, row, column, echo): the positional form of the same; auto-return and echo count
// when 1.
void GETLINE(int max_length, std::int32_t time_limit, int answer_fg, int answer_bg, int auto_return,
             std::string_view prompt, int prompt_fg, int prompt_bg, int row, int column, int echo);
void WAITENTER();
void PROBEANSI();
void KEYCODE(std::string_view key);

// Floods: a screen about to be drawn again asks whether the caller has already typed the key
// that answers its one-key prompt. typed_ahead_answer() gives that key (ENTER as 13) without
// taking it, passing over the keys such a prompt ignores; 0 when the answer is not typed yet,
// when a local key waits or when there is no line. take_typed_ahead_answer() then takes it as
// that prompt would, with the watch and the other checks of a GETLINE pass, but shows nothing:
// the screen that the key replaces at once is never drawn.
int typed_ahead_answer();
void take_typed_ahead_answer();
// The same for a line prompt of `max_length` (0: none): the answer as that prompt would take
// it (backspaces applied) when every key of it up to its ENTER is waiting; nullopt otherwise,
// and when a key would meet the full prompt's bell. take_typed_ahead_line() takes it.
std::optional<std::string> typed_ahead_line(int max_length);
void take_typed_ahead_line();

// GETLINE's status refresh at `now` (seconds after midnight): the status lines are drawn again
// when a multiple of 30 seconds after midnight has come since they were last drawn (or when
// they never were).
void status_refresh_at(std::int32_t now);

}  // namespace varnelle
