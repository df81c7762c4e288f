// The mapping of a JAM message onto the host's header and text.
#include "jam/message_map.h"

#include <ctime>
#include <optional>

namespace varnelle::import {
namespace {

bool starts_with_word(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != word[i]) return false;
    }
    return true;
}

// The value of a "CHRS: ..." or "CHARSET: ..." kludge, or nothing.
std::optional<std::string_view> chrs_value(std::string_view kludge) {
    for (std::string_view k : {std::string_view("CHRS:"), std::string_view("CHARSET:")})
        if (starts_with_word(kludge, k)) return kludge.substr(k.size());
    return std::nullopt;
}

// Lines of a JAM text; `fn(line)` for each, without its end.
template <typename Fn>
void each_line(std::string_view text, Fn fn) {
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        if (end == text.size()) {
            fn(text.substr(at));
            return;
        }
        fn(text.substr(at, end - at));
        at = end + 1;
        if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
    }
}

std::string cut_at_nul(const std::string& s) { return s.substr(0, s.find('\0')); }

std::string field(const jam::MessageHeader& h, std::uint16_t id, Charset set) {
    const jam::Subfield* s = h.find(id);
    if (s == nullptr) return {};
    // Conversion first, so that the cut counts the host's bytes.
    return fit_bytes(to_cp437(cut_at_nul(s->data), set), kHostFieldBytes);
}

std::tm broken_down(std::uint32_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);  // the seconds already count local time
    return tm;
}

std::string two(int v) {
    return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

Charset message_charset(const jam::MessageHeader& h, std::string_view jam_text) {
    for (const auto& s : h.subfields)
        if (s.lo_id == jam::kFtsKludge)
            if (auto v = chrs_value(s.data)) return charset_of_kludge(*v);
    std::optional<Charset> found;
    each_line(jam_text, [&](std::string_view line) {
        if (!found && !line.empty() && line[0] == '\x01')
            if (auto v = chrs_value(line.substr(1))) found = charset_of_kludge(*v);
    });
    return found.value_or(Charset::kAsIs);
}

std::string host_text(std::string_view jam_text, Charset set) {
    std::string out;
    out.reserve(jam_text.size());
    each_line(jam_text, [&](std::string_view line) {
        if (!line.empty() && line[0] == '\x01') return;
        if (starts_with_word(line, "SEEN-BY:")) return;
        out += to_cp437(line, set);
        out += '\r';
    });
    return out;
}

std::string host_date(std::uint32_t jam_seconds) {
    std::tm tm = broken_down(jam_seconds);
    return two(tm.tm_mon + 1) + "-" + two(tm.tm_mday) + "-" + two(tm.tm_year % 100);
}

std::string host_time(std::uint32_t jam_seconds) {
    std::tm tm = broken_down(jam_seconds);
    return two(tm.tm_hour) + ":" + two(tm.tm_min);
}

namespace {

// A reply's subject without its leading "Re:" (any letter case, the blanks after it), as a
// tosser that strips them stores it: the host threads messages by their subject.
std::string thread_subject(std::string s, const jam::MessageHeader& h) {
    if (h.reply_to == 0 && h.find(jam::kReplyId) == nullptr) return s;
    if (s.size() >= 3 && (s[0] == 'R' || s[0] == 'r') && (s[1] == 'E' || s[1] == 'e') && s[2] == ':') {
        const auto rest = s.find_first_not_of(' ', 3);
        s = rest == std::string::npos ? std::string() : s.substr(rest);
    }
    return s;
}

}  // namespace

HostMessage map_message(const jam::MessageHeader& h, std::string_view jam_text) {
    Charset set = message_charset(h, jam_text);
    HostMessage m;
    m.from = field(h, jam::kSenderName, set);
    m.to = field(h, jam::kReceiverName, set);
    m.subject = thread_subject(field(h, jam::kSubject, set), h);
    m.date = host_date(h.date_written);
    m.time = host_time(h.date_written);
    if (h.attribute & jam::kAttrPrivate) m.flags |= 0x04;
    if (h.attribute & jam::kAttrDeleted) m.flags |= 0x08;
    if (h.attribute & jam::kAttrTypeEcho) m.flags |= 0x01;
    m.text = host_text(jam_text, set);
    return m;
}

}  // namespace varnelle::import
