// The serial layer the door drives the caller's line through: open, close, purge, characters
// waiting, receive, carrier lost, send, and the carrier event.
#pragma once

#include <memory>
#include <string_view>

namespace varnelle {

class Line;

// Opens port `port` (1-based). `status` receives 0x1954 when the line opened in FOSSIL mode and
// 0 when it did not; with the built-in driver it carries the interrupt line. Data bits, parity,
// speed (0 keeps the host's) and flow control are accepted as the door passes them.
void serial_open(int port, int& status, int data_bits, int parity, long speed, int flow, bool fossil);
void serial_close();
void serial_purge_input();
int serial_chars_waiting();  // 1 or 0; checks carrier first
int serial_receive();        // one byte, 0 when none waits; never waits
int serial_carrier_lost();   // not 0 when carrier is gone; 0 when no port is open
void serial_send(std::string_view text);  // nothing when no port is open
// The descriptor to poll while waiting for the caller, or -1.
int serial_poll_fd();

// The carrier event: when send or characters-waiting finds carrier gone and the event is
// enabled, the handler runs (it ends the door and does not return).
using CarrierHandler = void (*)();
void serial_set_carrier_handler(CarrierHandler handler);
void serial_enable_carrier_event(bool enabled);

// For tests: puts a line in place of the one PORTICO_COM<n> names.
void serial_use_line_for_test(std::unique_ptr<Line> line);

}  // namespace varnelle
