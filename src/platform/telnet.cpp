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

void Telnet::drop_compression(std::string_view raw, std::string& out) {
    constexpr char kIac = '\xFF', kSb = '\xFA', kSe = '\xF0', kNop = '\xF1';
    constexpr char kCompress2 = 86;
    const auto negotiation = [](char b) {  // WILL, WONT, DO, DONT: an option byte follows
        const auto u = static_cast<unsigned char>(b);
        return u >= 251 && u <= 254;
    };
    // The byte after an IAC: IAC SB is held until its option is known.
    const auto after_iac = [&](char b) {
        if (b == kSb) {
            scan_ = Scan::kSbOption;
            return;
        }
        out.push_back(kIac);
        out.push_back(b);
        scan_ = negotiation(b) ? Scan::kOption : Scan::kData;
    };
    for (const char b : raw) {
        switch (scan_) {
        case Scan::kData:
            if (b == kIac)
                scan_ = Scan::kIac;
            else
                out.push_back(b);
            break;
        case Scan::kIac:
            after_iac(b);
            break;
        case Scan::kOption:
            out.push_back(b);
            scan_ = Scan::kData;
            break;
        case Scan::kSbOption:
            dropping_ = (b == kCompress2);
            scan_ = Scan::kSb;
            if (!dropping_) {
                out.push_back(kIac);
                out.push_back(kSb);
                out.push_back(b);
            }
            break;
        case Scan::kSb:
            if (b == kIac)
                scan_ = Scan::kSbIac;
            else if (!dropping_)
                out.push_back(b);
            break;
        case Scan::kSbIac:
            if (b == kSe || b == kIac) {
                if (!dropping_) {
                    out.push_back(kIac);
                    out.push_back(b);
                }
                scan_ = b == kSe ? Scan::kData : Scan::kSb;
                if (b == kSe) dropping_ = false;
            } else {
                // Any other byte ends the subnegotiation and is read as a command after IAC.
                // A subnegotiation the parser has seen must end for it too: IAC NOP ends it
                // when the command is a new IAC SB, which is held until its option is known.
                if (!dropping_ && b == kSb) {
                    out.push_back(kIac);
                    out.push_back(kNop);
                }
                dropping_ = false;
                after_iac(b);
            }
            break;
        }
    }
}

void Telnet::receive(std::string_view raw, std::string& data, std::string& wire) {
    data_out_ = &data;
    wire_out_ = &wire;
    std::string passed;
    drop_compression(raw, passed);
    telnet_recv(telnet_, passed.data(), passed.size());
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
