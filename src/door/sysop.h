// The sysop's console: status lines, help lines, the hot-key dispatch, chat, shell and the
// screen save that brings the caller's screen back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnelle {

void STATUSLINES();
void HELPLINES();
// Runs the sysop key with PC key code `code` (called by GETLINE for every local key).
void sysop_key(int code);

using ScreenBuffer = std::array<std::uint16_t, 2000>;
void SCRSAVE(ScreenBuffer& buffer, int page, int fast);
void REPAINT(const ScreenBuffer& buffer);
// What a chat or a shell interrupts: the caller's screen, the door's cursor and the last
// answer, saved before it takes the screen and given back after it.
struct InterruptedScreen {
    ScreenBuffer screen;
    int row;
    int col;
    std::string input;
};
InterruptedScreen save_interrupted_screen();
void restore_interrupted_screen(const InterruptedScreen& saved);
void sysop_chat();
// Length of a chat in minutes from its start and end (minutes of the day), across midnight too.
int chat_minutes(int start_minute, int end_minute);
void sysop_shell();

}  // namespace varnelle
