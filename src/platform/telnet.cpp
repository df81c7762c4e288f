// The telnet side of a caller's line, over libtelnet's parser and option state (RFC 1143).
#include "platform/telnet.h"

#include <libtelnet.h>

#include <new>

namespace varnelle {
namespace {

// us: TELNET_WILL when the door may enable the option on its side; him: TELNET_DO when the
// client may enable it on its side. Options not listed are refused by the parser.
const telnet_telopt_t kTelopts[] = {
    {.telopt = TELNET_TELOPT_ECHO, .us = TELNET_WILL, .him = TELNET_DONT},
    {.telopt = TELNET_TELOPT_SGA, .us = TELNET_WILL, .him = TELNET_DO},
    {.telopt = TELNET_TELOPT_BINARY, .us = TELNET_WILL, .him = TELNET_DO},
    {.telopt = -1, .us = 0, .him = 0},
};

}  // namespace

Telnet::Telnet() {
    telnet_ = telnet_init(kTelopts, &Telnet::on_event, 0, this);
    if (telnet_ == nullptr) throw std::bad_alloc();
}

Telnet::~Telnet() { telnet_free(telnet_); }

void Telnet::start(std::string& wire) {
    wire_out_ = &wire;
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    wire_out_ = nullptr;
}

void Telnet::receive(std::string_view raw, std::string& data, std::string& wire) {
    data_out_ = &data;
    wire_out_ = &wire;
    telnet_recv(telnet_, raw.data(), raw.size());
    data_out_ = nullptr;
    wire_out_ = nullptr;
}

void Telnet::send(std::string_view data, std::string& wire) {
    wire_out_ = &wire;
    telnet_send(telnet_, data.data(), data.size());
    wire_out_ = nullptr;
}

void Telnet::take_data(const char* bytes, std::size_t size) {
    if (data_out_ == nullptr) return;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (after_cr_) {
            after_cr_ = false;
            if (c == '\0' || c == '\n') continue;
        }
        data_out_->push_back(c);
        if (c == '\r') after_cr_ = true;
    }
}

void Telnet::on_event(telnet_t*, telnet_event_t* event, void* self) {
    auto* t = static_cast<Telnet*>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        t->take_data(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_SEND:
        if (t->wire_out_ != nullptr) t->wire_out_->append(event->data.buffer, event->data.size);
        break;
    default:
        // Commands, negotiation results, subnegotiations and parser complaints about a
        // malformed sequence: none of it is the caller's input.
        break;
    }
}

}  // namespace varnelle
