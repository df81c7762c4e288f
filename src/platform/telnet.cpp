// The telnet side of a caller's line: the door's own reading of IAC sequences, with
// libtelnet's option state machine (RFC 1143) answering the negotiation.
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
    constexpr char kIac = '\xFF', kSb = '\xFA', kSe = '\xF0';
    data_out_ = &data;
    wire_out_ = &wire;
    std::string plain;
    // The byte after an IAC (also one that cuts a subnegotiation short).
    const auto after_iac = [&](char b) {
        const auto u = static_cast<unsigned char>(b);
        if (b == kIac) {
            plain.push_back(kIac);
            scan_ = Scan::kData;
        } else if (b == kSb) {
            scan_ = Scan::kSbOption;
        } else if (u >= 251 && u <= 254) {  // WILL, WONT, DO, DONT: an option byte follows
            command_ = b;
            scan_ = Scan::kOption;
        } else {
            scan_ = Scan::kData;  // any other command: nothing for the door
        }
    };
    for (const char b : raw) {
        switch (scan_) {
        case Scan::kData:
            if (b == kIac)
                scan_ = Scan::kIac;
            else
                plain.push_back(b);
            break;
        case Scan::kIac:
            after_iac(b);
            break;
        case Scan::kOption: {
            // Only whole negotiation commands reach the option state machine.
            take_data(plain.data(), plain.size());
            plain.clear();
            const char command[3] = {kIac, command_, b};
            telnet_recv(telnet_, command, sizeof command);
            scan_ = Scan::kData;
            break;
        }
        case Scan::kSbOption:
            scan_ = Scan::kSb;
            break;
        case Scan::kSb:
            if (b == kIac) scan_ = Scan::kSbIac;
            break;
        case Scan::kSbIac:
            if (b == kSe)
                scan_ = Scan::kData;
            else if (b == kIac)
                scan_ = Scan::kSb;  // an escaped 255 inside the subnegotiation
            else
                after_iac(b);
            break;
        }
    }
    take_data(plain.data(), plain.size());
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
