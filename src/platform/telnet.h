// The telnet side of a caller's line: takes IAC commands and option negotiation out of the
// input, folds CR NUL and CR LF into CR, and doubles a 255 going out.
#pragma once

#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace varnelle {

// What the door negotiates: it offers WILL ECHO and WILL SGA (the door echoes what the caller
// types and wants the client in character mode), agrees to the client's DO ECHO, DO SGA and
// WILL SGA, agrees to BINARY in either direction when the client asks for it (the door sends
// 8-bit CP437), and refuses every other option, including the client echoing for itself.
// The door reads the IAC sequences itself and hands only whole negotiation commands to
// libtelnet's option state machine: subnegotiations are dropped unread, so a client's
// COMPRESS2 (which libtelnet would act on) can never make it inflate the caller's input.
class Telnet {
public:
    Telnet();
    ~Telnet();
    Telnet(const Telnet&) = delete;
    Telnet& operator=(const Telnet&) = delete;

    // The door's own offers, appended to `wire` (bytes for the peer). Offers already agreed
    // are not sent again, so a line that is opened a second time sends nothing new.
    void start(std::string& wire);
    // Bytes from the peer: the caller's data is appended to `data`, answers the negotiation
    // needs are appended to `wire`. Commands split across calls are joined.
    void receive(std::string_view raw, std::string& data, std::string& wire);
    // The door's data for the peer, with every 255 doubled, appended to `wire`.
    void send(std::string_view data, std::string& wire);

private:
    static void on_event(telnet_t* telnet, ::telnet_event_t* event, void* self);
    void take_data(const char* bytes, std::size_t size);
    enum class Scan { kData, kIac, kOption, kSbOption, kSb, kSbIac };

    telnet_t* telnet_ = nullptr;
    std::string* data_out_ = nullptr;
    std::string* wire_out_ = nullptr;
    bool after_cr_ = false;  // the last data byte was CR: a NUL or LF after it belongs to it
    // Where the peer's bytes stand in an IAC sequence, kept across reads.
    Scan scan_ = Scan::kData;
    char command_ = 0;  // WILL, WONT, DO or DONT waiting for its option byte
};

}  // namespace varnelle
