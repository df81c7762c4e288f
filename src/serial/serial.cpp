// The serial layer over the caller's Line: FOSSIL and built-in driver alike end up on the line
// PORTICO_COM<n> names. Received bytes wait in a buffer of their own; the descriptor handed
// out for polling is the line's, so a wait asks characters-waiting first (GETLINE and the
// ANSI probe both do) and a caller's burst is never left waiting behind a poll.
#include "serial/serial.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/caller_charset.h"
#include "platform/door_error.h"
#include "platform/line.h"

namespace varnelle {
namespace {

constexpr int kFossilPresent = 0x1954;
// Input held for the door (bytes). A flood past it is dropped oldest first, so what the caller
// typed last, a real command after the flood, is what stays; the door never works through more
// than this much of a flood, and its memory stays flat however much comes.
constexpr std::size_t kTypeAhead = 4096;
constexpr std::size_t kFloodReadLimit = std::size_t{1} << 20;  // bytes read in one fill at most

struct SerialState {
    std::unique_ptr<Line> line;
    int line_port = 0;        // the port `line` was made for (0 for a test line)
    bool test_line = false;
    bool port_open = false;
    bool carrier_gone = false;  // found gone since the last open; sends are dropped from then on
    bool event_enabled = false;
    bool event_raised = false;  // the carrier event runs once per opening
    CarrierHandler handler = nullptr;
    std::string rx;
    std::size_t rx_pos = 0;
    int handle = -1;  // a descriptor the drop file named, in place of PORTICO_COM<n>'s line
    bool handle_telnet = false;
    CallerCharset charset = CallerCharset::cp437;
    Utf8Reader utf8_in;
    bool holding = false;
    std::string held;  // sends kept back, to go before the next one
};

SerialState& state() {
    static SerialState s;
    return s;
}

bool rx_empty(const SerialState& s) { return s.rx_pos >= s.rx.size(); }

// Appends what the line has to rx; a UTF-8 caller's input arrives as CP437.
void read_line(SerialState& s) {
    if (s.charset != CallerCharset::utf8) {
        s.line->read_available(s.rx);
        return;
    }
    std::string raw;
    s.line->read_available(raw);
    s.utf8_in.feed(raw, s.rx);
}

// Fills rx from the line when it has run dry; never waits.
void fill(SerialState& s) {
    if (!rx_empty(s)) return;
    s.rx.clear();
    s.rx_pos = 0;
    read_line(s);
    // Past the bound the line is read on while it has more, up to a limit per call: reading is
    // cheap, and each byte dropped here is a key the door does not have to work through.
    for (std::size_t read = s.rx.size(); s.rx.size() > kTypeAhead;) {
        s.rx.erase(0, s.rx.size() - kTypeAhead);
        if (read >= kFloodReadLimit) break;
        const std::size_t before = s.rx.size();
        read_line(s);
        if (s.rx.size() == before) break;
        read += s.rx.size() - before;
    }
}

// Carrier found gone: from here on sends are dropped and characters waiting answers 0. The
// state is settled before the handler runs, because the handler ends the door and the door
// exit sends through this same layer.
void carrier_found_gone(SerialState& s, bool raise_event) {
    if (s.carrier_gone) return;
    s.carrier_gone = true;
    if (raise_event && s.event_enabled && s.handler != nullptr && !s.event_raised) {
        s.event_raised = true;
        s.handler();
    }
}

bool check_carrier(SerialState& s, bool raise_event) {
    if (s.carrier_gone) return false;
    if (s.line->carrier()) return true;
    carrier_found_gone(s, raise_event);
    return false;
}

// Sends the held bytes and `text` after them as one write.
void send_now(SerialState& s, std::string_view text, bool raise_event) {
    std::string joined;
    if (!s.held.empty()) {
        joined = std::exchange(s.held, {});
        joined.append(text);
        text = joined;
    }
    if (!s.port_open || s.carrier_gone || text.empty()) return;
    if (!check_carrier(s, raise_event)) return;
    const bool sent = s.charset == CallerCharset::utf8 ? s.line->write(cp437_to_caller_utf8(text)) : s.line->write(text);
    if (!sent) carrier_found_gone(s, raise_event);
}

}  // namespace

void serial_open(int port, int& status, int data_bits, int parity, long speed, int flow, bool fossil) {
    // Data bits, parity and speed 0 keep what the host set on its line; flow control is the
    // host's as well (a device keeps its settings, and sockets and ptys have none).
    (void)data_bits;
    (void)parity;
    (void)speed;
    (void)flow;
    SerialState& s = state();
    if (!s.test_line && (!s.line || s.line_port != port)) {
        s.port_open = false;
        s.line.reset();
        s.rx.clear();
        s.rx_pos = 0;
        try {
            s.line = s.handle >= 0 ? line_for_handle(s.handle, s.handle_telnet) : line_for_port(port);
        } catch (const DoorError&) {
            // Under FOSSIL a line that cannot be had is a driver that did not answer, which
            // start-up reports itself; the built-in driver has no such answer to give.
            if (!fossil) throw;
            status = 0;
            return;
        }
        s.line_port = port;
    }
    if (!s.line) {
        if (fossil) status = 0;
        return;
    }
    const bool opened = s.line->open();
    s.port_open = true;
    s.event_raised = false;
    // A line that cannot be had has no caller on it: it reads as carrier lost.
    s.carrier_gone = !opened || !s.line->carrier();
    if (fossil) status = opened ? kFossilPresent : 0;
}

void serial_close() {
    SerialState& s = state();
    s.holding = false;
    send_now(s, {}, false);
    if (!s.port_open) return;
    s.line->close();
    s.port_open = false;
}

void serial_purge_input() {
    SerialState& s = state();
    s.rx.clear();
    s.rx_pos = 0;
    s.utf8_in.reset();
    if (s.port_open && !s.carrier_gone) s.line->purge_input();
}

int serial_chars_waiting() {
    SerialState& s = state();
    if (!s.port_open || !check_carrier(s, true)) return 0;
    fill(s);
    return rx_empty(s) ? 0 : 1;
}

int serial_receive() {
    SerialState& s = state();
    if (!s.port_open || s.carrier_gone) return 0;
    fill(s);
    if (rx_empty(s)) return 0;
    const int byte = static_cast<unsigned char>(s.rx[s.rx_pos++]);
    return byte;
}

int serial_carrier_lost() {
    SerialState& s = state();
    if (!s.port_open) return 0;
    return check_carrier(s, false) ? 0 : 1;
}

void serial_send(std::string_view text) {
    SerialState& s = state();
    if (!s.port_open || s.carrier_gone || text.empty()) return;
    if (s.holding) {
        s.held.append(text);
        return;
    }
    send_now(s, text, true);
}

void serial_hold_sends() { state().holding = true; }

void serial_send_held() {
    SerialState& s = state();
    s.holding = false;
    send_now(s, {}, true);
}

void serial_stop_holding() noexcept { state().holding = false; }

int serial_poll_fd() {
    SerialState& s = state();
    if (s.holding || !s.held.empty()) serial_send_held();
    return s.port_open ? s.line->poll_fd() : -1;
}

void serial_use_handle(int fd, bool telnet_by_host) {
    SerialState& s = state();
    s.handle = fd;
    s.handle_telnet = telnet_by_host;
    s.line_port = 0;  // the next open makes the line afresh
}

void serial_set_charset(CallerCharset charset) {
    SerialState& s = state();
    if (s.charset != charset) s.utf8_in.reset();
    s.charset = charset;
}

CallerCharset serial_charset() { return state().charset; }

void serial_set_carrier_handler(CarrierHandler handler) { state().handler = handler; }

void serial_enable_carrier_event(bool enabled) { state().event_enabled = enabled; }

void serial_use_line_for_test(std::unique_ptr<Line> line) {
    SerialState& s = state();
    s.port_open = false;
    s.test_line = line != nullptr;
    s.line = std::move(line);
    s.line_port = 0;
    s.rx.clear();
    s.rx_pos = 0;
    s.carrier_gone = false;
    s.event_raised = false;
}

}  // namespace varnelle
