// The mapping of a JAM message onto the host's header and text.
#include "jam/message_map.h"

#include <algorithm>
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

std::string field(const jam::MessageHeader& h, std::uint16_t id, Charset set) {
    const jam::Subfield* s = h.find(id);
    if (s == nullptr) return {};
    return host_field(s->data, set);
}

// The calendar date and time of day of JAM's seconds, counted as they are (they already
// count local time): days to a civil date by the proleptic Gregorian rule.
struct Moment {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
};

Moment broken_down(std::uint32_t seconds) {
    Moment m;
    const std::int64_t days = seconds / 86400;
    const std::int64_t of_day = seconds % 86400;
    m.hour = static_cast<int>(of_day / 3600);
    m.minute = static_cast<int>(of_day % 3600 / 60);
    const std::int64_t z = days + 719468;  // days from 0000-03-01
    const std::int64_t era = z / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    m.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    m.year = static_cast<int>(yoe + era * 400 + (m.month <= 2 ? 1 : 0));
    return m;
}

std::string two(int v) {
    return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

}  // namespace

std::optional<Charset> kludge_charset(std::string_view kludge) {
    if (auto v = chrs_value(kludge)) return charset_of_kludge(*v);
    return std::nullopt;
}

std::optional<Charset> text_charset(std::string_view jam_text) {
    std::optional<Charset> found;
    each_line(jam_text, [&](std::string_view line) {
        if (!found && !line.empty() && line[0] == '\x01') found = kludge_charset(line.substr(1));
    });
    return found;
}

std::string host_field(std::string_view data, Charset set) {
    data = data.substr(0, data.find('\0'));
    // Conversion first, so that the cut counts the host's bytes.
    return fit_bytes(to_cp437(data, set), kHostFieldBytes);
}

Charset message_charset(const jam::MessageHeader& h, std::string_view jam_text) {
    for (const auto& s : h.subfields)
        if (s.lo_id == jam::kFtsKludge)
            if (auto set = kludge_charset(s.data)) return *set;
    return text_charset(jam_text).value_or(Charset::kAsIs);
}

std::string host_text(std::string_view jam_text, Charset set) {
    std::string out;
    out.reserve(jam_text.size());
    each_line(jam_text, [&](std::string_view line) {
        if (!line.empty() && line[0] == '\x01') return;
        if (starts_with_word(line, "SEEN-BY:")) return;
        // ASCII is the same in every set: only a line with other bytes is converted
        if (set == Charset::kAsIs || std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            out += line;
        else
            out += to_cp437(line, set);
        out += '\r';
    });
    return out;
}

void put_host_date(std::uint32_t jam_seconds, char* out) {
    const Moment m = broken_down(jam_seconds);
    const int fields[3] = {m.month, m.day, m.year % 100};
    for (int i = 0; i < 3; ++i) {
        out[3 * i] = static_cast<char>('0' + fields[i] / 10 % 10);
        out[3 * i + 1] = static_cast<char>('0' + fields[i] % 10);
        if (i < 2) out[3 * i + 2] = '-';
    }
}

std::string host_date(std::uint32_t jam_seconds) {
    std::string out(8, '\0');
    put_host_date(jam_seconds, out.data());
    return out;
}

std::string host_time(std::uint32_t jam_seconds) {
    const Moment m = broken_down(jam_seconds);
    return two(m.hour) + ":" + two(m.minute);
}

std::string_view thread_subject(std::string_view s, bool is_reply) {
    if (!is_reply) return s;
    if (s.size() >= 3 && (s[0] == 'R' || s[0] == 'r') && (s[1] == 'E' || s[1] == 'e') && s[2] == ':') {
        const auto rest = s.find_first_not_of(' ', 3);
        s = rest == std::string_view::npos ? std::string_view() : s.substr(rest);
    }
    return s;
}

HostMessage map_message(const jam::MessageHeader& h, std::string_view jam_text) {
    Charset set = message_charset(h, jam_text);
    HostMessage m;
    m.from = field(h, jam::kSenderName, set);
    m.to = field(h, jam::kReceiverName, set);
    m.subject = std::string(thread_subject(field(h, jam::kSubject, set), h.reply_to != 0 || h.find(jam::kReplyId) != nullptr));
    m.date = host_date(h.date_written);
    m.time = host_time(h.date_written);
    if (h.attribute & jam::kAttrPrivate) m.flags |= 0x04;
    if (h.attribute & jam::kAttrDeleted) m.flags |= 0x08;
    if (h.attribute & jam::kAttrTypeEcho) m.flags |= 0x01;
    m.text = host_text(jam_text, set);
    return m;
}

}  // namespace varnelle::import
