// The serial layer the door drives the caller's line through: open, close, purge, characters
// waiting, receive, carrier lost, send, and the carrier event.
#pragma once

#include <memory>
#include <string_view>

#include "platform/caller_charset.h"

namespace varnelle {

class Line;

// Opens port `port` (1-based), the line PORTICO_COM<n> names. In FOSSIL mode `status`
// receives 0x1954 when the line opened and 0 when it did not (a device that cannot be
// opened); with the built-in driver `status` is the interrupt line and is left as passed, and
// a device that cannot be opened throws DoorError 68. A PORTICO_COM<n> that names no line at
// all throws LineRefused (platform/line.h) in both modes. Data bits, parity,
// speed (0 keeps the host's) and flow control are accepted as the door passes them; the line
// keeps the host's settings. Opening again after serial_close reuses the same descriptor
// and checks carrier afresh; a line that opened with no caller on it reads as carrier lost.
void serial_open(int port, int& status, int data_bits, int parity, long speed, int flow, bool fossil);
void serial_close();  // releases nothing that would hang up the caller
void serial_purge_input();
int serial_chars_waiting();  // 1 or 0; checks carrier first (0 once carrier is gone)
int serial_receive();        // one byte, 0 when none waits; never waits
// Typed-ahead input is bounded: of what the line brings at once, the newest 4 KiB wait for
// the door and the older bytes are dropped.
int serial_carrier_lost();   // not 0 when carrier is gone; 0 when no port is open
// Nothing when no port is open; stops at carrier loss, after which every send is dropped.
void serial_send(std::string_view text);
// Sends held: from serial_hold_sends, each send is kept back, and serial_send_held sends all
// of them as one write (a screen of many small texts then reaches the caller as one). Held
// bytes never wait long: serial_stop_holding, which never sends, leaves them to go before the
// next send, and a wait's serial_poll_fd and serial_close send them first.
void serial_hold_sends();
void serial_send_held();
void serial_stop_holding() noexcept;
// The line's descriptor to poll while waiting for the caller, or -1 when no port is open; held
// sends go out first. It is readable when the line has input and when it hangs up; bytes the
// layer already holds do not make it readable, so a wait asks serial_chars_waiting first. Ask
// for it on every wait: it may change when the port is opened again.
int serial_poll_fd();

// The line is descriptor `fd`, which the drop file named (DOOR32.SYS), whatever PORTICO_COM<n>
// says; telnet as line_for_handle decides. Takes effect at the next serial_open.
void serial_use_handle(int fd, bool telnet_by_host);

// The caller's character set: with UTF-8 every send has its bytes 128 to 255 turned into the
// UTF-8 form of their CP437 glyph, and the caller's UTF-8 is received as CP437. CP437 (the
// default) sends and receives bytes as they are.
void serial_set_charset(CallerCharset charset);
CallerCharset serial_charset();

// The carrier event: when send or characters-waiting finds carrier gone and the event is
// enabled, the handler runs (it ends the door and does not return). It runs once per
// opening, at the moment carrier is first found gone; carrier_lost only reports, so a door
// that learns of the loss from it runs its handler itself. By the time the handler runs the
// layer already drops every send, so the door exit's own output costs nothing.
using CarrierHandler = void (*)();
void serial_set_carrier_handler(CarrierHandler handler);
void serial_enable_carrier_event(bool enabled);

// For tests: puts a line in place of the one PORTICO_COM<n> names (nullptr goes back to
// PORTICO_COM<n>). The port counts as closed until serial_open.
void serial_use_line_for_test(std::unique_ptr<Line> line);

}  // namespace varnelle
