// All input of the door: GETLINE over the caller's line and the local keyboard, the ENTER
// pause, the ANSI probe and key codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace varnelle {

// GETLINE(maximum length, time limit in seconds, answer colours, auto-return, prompt with
// colour codes, prompt colours, row, column, echo). The answer is left in session.input_text
// ("-1" when the time limit ran out).
void GETLINE(int max_length, std::int32_t time_limit, int answer_fg, int answer_bg, int auto_return,
             std::string_view prompt, int prompt_fg, int prompt_bg, int row, int column, int echo);
void WAITENTER();
void PROBEANSI();
void KEYCODE(std::string_view key);

// GETLINE's status refresh at `now` (seconds after midnight): the status lines are drawn again
// when a multiple of 30 seconds after midnight has come since they were last drawn (or when
// they never were).
void status_refresh_at(std::int32_t now);

}  // namespace varnelle
