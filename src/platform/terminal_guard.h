// Puts terminals back in the modes they had when the door leaves them in raw mode: on an
// orderly end, at exit, and from a fatal signal (segmentation fault, bus error, arithmetic
// fault, illegal instruction, abort).
#pragma once

#include <termios.h>

namespace varnelle {

// Remembers `modes` as the modes to give terminal `fd` back. With `show_cursor_fd` set, the
// cursor is also made visible and the colours reset on that descriptor. Up to 8 terminals;
// registering a descriptor again replaces its entry. Returns false when the table is full.
bool register_terminal_restore(int fd, const termios& modes, int show_cursor_fd = -1);
// Forgets `fd` (after the owner has restored it itself).
void unregister_terminal_restore(int fd);
// Restores every registered terminal now; async-signal-safe.
void restore_terminals_now();

}  // namespace varnelle
