// The demo board: a small Halvic host with conferences of every kind the door treats apart.
#pragma once

#include "board/board_writer.h"

namespace varnelle::board {

// Conferences of the demo board, by number.
namespace demo {
inline constexpr int kMain = 1;         // a few hundred messages: threads, replies, attachments...
inline constexpr int kSysopLounge = 2;  // private; the demo callers are members
inline constexpr int kInnerCircle = 3;  // private; the demo callers are not members
inline constexpr int kEmptyHall = 4;    // no messages
inline constexpr int kEliteVault = 5;   // required level 200
inline constexpr int kHalvicNetEcho = 6;  // networked (networks 1 and 2), aliases
inline constexpr int kRetroChat = 7;      // networked (network 3), aliases
inline constexpr int kLocalChatter = 8;   // local, aliases
}  // namespace demo

// `main_messages` sets the size of the main conference.
Board demo_board(int main_messages = 300);

}  // namespace varnelle::board
