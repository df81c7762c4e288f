// Charset conversion into CP437 and the mapping of a JAM message's text and fields onto
// the host's.
#include "jam/charset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "jam/message_map.h"

namespace varnelle::import {
namespace {

TEST(Charset, KludgeNamesTheSet) {
    struct Case {
        const char* value;
        Charset set;
    } cases[] = {
        {" UTF-8 4", Charset::kUtf8},      {"utf-8 4", Charset::kUtf8},      {" LATIN-1 2", Charset::kLatin1},
        {" ISO-8859-1", Charset::kLatin1}, {" LATIN-9 2", Charset::kLatin9}, {" ISO-8859-15 2", Charset::kLatin9},
        {" CP1252 2", Charset::kCp1252},   {" CP437 2", Charset::kAsIs},     {" IBMPC 2", Charset::kAsIs},
        {" CP866 2", Charset::kAsIs},      {"", Charset::kAsIs},
    };
    for (const auto& c : cases) EXPECT_EQ(charset_of_kludge(c.value), c.set) << c.value;
}

TEST(Charset, TextsIntoCp437) {
    struct Case {
        const char* name;
        std::string in;
        Charset set;
        std::string out;
    } cases[] = {
        {"UTF-8 umlauts and sharp s", "Gr\xc3\xbc\xc3\x9f K\xc3\xb6ln", Charset::kUtf8, "Gr\x81\xe1 K\x94ln"},
        {"UTF-8 box drawing and Greek", "\xe2\x94\x80\xce\xb1", Charset::kUtf8, "\xc4\xe0"},
        {"UTF-8 without a CP437 glyph", "\xe2\x82\xac 5 \xf0\x9f\x98\x80", Charset::kUtf8, "? 5 ?"},
        {"UTF-8 cut short and stray bytes", "a\xc3", Charset::kUtf8, "a?"},
        {"UTF-8 overlong slash", "\xc0\xaf", Charset::kUtf8, "??"},
        {"UTF-8 surrogate", "\xed\xa0\x80", Charset::kUtf8, "???"},
        {"ASCII and line ends kept", "a\rb\nc", Charset::kUtf8, "a\rb\nc"},
        {"Latin-1", "caf\xe9 \xa3 \xbd", Charset::kLatin1, "caf\x82 \x9c \xab"},
        {"Latin-1 without a CP437 glyph", "\xa9", Charset::kLatin1, "?"},
        {"Latin-9 euro and the rest", "\xa4\xe9", Charset::kLatin9, "?\x82"},
        {"CP1252 quotes", "\x93hi\x94 \x81", Charset::kCp1252, "?hi? ?"},
        {"taken as it is", "\x81\xe1\xc3\xbc", Charset::kAsIs, "\x81\xe1\xc3\xbc"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_cp437(c.in, c.set), c.out) << c.name;
}

TEST(Charset, FittingNeverCutsACharacter) {
    struct Case {
        std::string in;
        std::size_t width;
        std::string out;
    } cases[] = {
        {"abcdef", 4, "abcd"},
        {"ab\xc3\xbc", 3, "ab"},                // the cut would fall inside the u-umlaut
        {"ab\xc3\xbc", 4, "ab\xc3\xbc"},
        {"a\xe2\x82\xac\xe2\x82\xac", 5, "a\xe2\x82\xac"},
        {"ab\x81\xe1", 3, "ab\x81"},            // CP437 bytes: no UTF-8, cut where it falls
    };
    for (const auto& c : cases) EXPECT_EQ(fit_bytes(c.in, c.width), c.out) << c.in;
}

jam::MessageHeader header(std::vector<jam::Subfield> subs, std::uint32_t attr = 0) {
    jam::MessageHeader h;
    h.subfields = std::move(subs);
    h.attribute = attr;
    h.date_written = 852121860;  // 1997-01-01 12:31 on the writer's clock
    return h;
}

TEST(MessageMap, TextWithoutKludgesInTheHostsLineEnds) {
    struct Case {
        const char* name;
        std::string jam;
        std::string host;
    } cases[] = {
        {"kludges and SEEN-BY out, tear and origin kept",
         "\x01MSGID: 2:200/2 1\rHello\r\x01PID: X\rSEEN-BY: 200/1 2\rseen-by: 3\r--- Tear\r * Origin: Here (2:200/2)\r"
         "\x01PATH: 200/2\r",
         "Hello\r--- Tear\r * Origin: Here (2:200/2)\r"},
        {"CR LF and LF end lines", "a\r\nb\nc\r", "a\rb\rc\r"},
        {"last line without an end", "a\rb", "a\rb\r"},
        {"NULs at the end", std::string("a\r\0\0", 4), "a\r"},
        {"empty lines kept", "a\r\rb\r", "a\r\rb\r"},
        {"SEEN-BY inside a line is text", "see SEEN-BY: x\r", "see SEEN-BY: x\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(host_text(c.jam, Charset::kAsIs), c.host) << c.name;
}

TEST(MessageMap, CharsetFromSubfieldOrTextKludge) {
    struct Case {
        const char* name;
        std::vector<jam::Subfield> subs;
        std::string text;
        Charset set;
    } cases[] = {
        {"kludge subfield", {{jam::kFtsKludge, 0, "TZUTC: 0100"}, {jam::kFtsKludge, 0, "CHRS: UTF-8 4"}}, "x\r", Charset::kUtf8},
        {"kludge line of the text", {}, "\x01" "CHRS: LATIN-1 2\rx\r", Charset::kLatin1},
        {"old CHARSET kludge", {}, "\x01" "CHARSET: LATIN-1\rx\r", Charset::kLatin1},
        {"CHRS as text is no kludge", {}, "CHRS: UTF-8 4\r", Charset::kAsIs},
        {"none", {}, "x\r", Charset::kAsIs},
    };
    for (const auto& c : cases) EXPECT_EQ(message_charset(header(c.subs), c.text), c.set) << c.name;
}

TEST(MessageMap, FieldsDateAndFlags) {
    std::string long_subject(58, 's');
    long_subject += "\xc3\xbc\xc3\xbc";  // 62 bytes of UTF-8, 60 characters in CP437
    auto h = header({{jam::kSenderName, 0, "J\xc3\xb6rg M\xc3\xbcller"},
                     {jam::kReceiverName, 0, std::string(70, 'r')},
                     {jam::kSubject, 0, long_subject},
                     {jam::kFtsKludge, 0, "CHRS: UTF-8 4"}},
                    jam::kAttrPrivate | jam::kAttrTypeEcho);
    auto m = map_message(h, "Gr\xc3\xbc\xc3\x9f" "e\r");
    EXPECT_EQ(m.from, "J\x94rg M\x81ller");
    EXPECT_EQ(m.to, std::string(60, 'r'));
    EXPECT_EQ(m.subject, std::string(58, 's') + "\x81\x81");
    EXPECT_EQ(m.date, "01-01-97");
    EXPECT_EQ(m.time, "12:31");
    EXPECT_EQ(m.flags, 0x04 | 0x01);
    EXPECT_EQ(m.text, "Gr\x81\xe1" "e\r");

    struct Case {
        std::uint32_t attr;
        std::uint8_t flags;
    } cases[] = {{0, 0}, {jam::kAttrDeleted, 0x08}, {jam::kAttrDeleted | jam::kAttrPrivate, 0x0C}};
    for (const auto& c : cases) EXPECT_EQ(map_message(header({}, c.attr), "").flags, c.flags) << c.attr;

    // Without a CHRS the bytes are taken as they are, and the cut keeps UTF-8 whole.
    auto raw = map_message(header({{jam::kSubject, 0, std::string(59, 'x') + "\xc3\xbc"}}), "");
    EXPECT_EQ(raw.subject, std::string(59, 'x'));
}

// The host's date and time of JAM's seconds, across leap days, centuries and the whole
// 32-bit range, as the C library's calendar counts them.
TEST(MessageMap, DatesAsTheCalendarHasThem) {
    const std::uint32_t cases[] = {0,          59,         86399,      86400,      68169599,
                                   68169600,   951782399,  951782400,  951868800,  978307199,
                                   1709164800, 1709251199, 2147483647, 4102444799, 4102444800,
                                   4107542400, 4294967295};
    for (std::uint32_t s : cases) {
        const std::time_t t = static_cast<std::time_t>(s);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char date[32], time[32];
        std::snprintf(date, sizeof date, "%02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
        std::snprintf(time, sizeof time, "%02d:%02d", tm.tm_hour, tm.tm_min);
        EXPECT_EQ(host_date(s), date) << s;
        EXPECT_EQ(host_time(s), time) << s;
    }
}

// A reply's "Re:" is left out of the host's subject (the host threads by subject), as a
// tosser that strips it stores it; a message that answers none keeps its subject.
TEST(MessageMap, AReplysSubjectWithoutItsRe) {
    struct Case {
        const char* name;
        std::uint32_t reply_to;
        bool reply_id;
        std::string subject, want;
    } cases[] = {
        {"reply by number", 7, false, "Re: Hello", "Hello"},
        {"reply by REPLYID", 0, true, "RE:  Hello", "Hello"},
        {"lower case", 7, false, "re:Hello", "Hello"},
        {"no reply", 0, false, "Re: Hello", "Re: Hello"},
        {"no Re", 7, false, "Regards", "Regards"},
    };
    for (const auto& c : cases) {
        std::vector<jam::Subfield> subs = {{jam::kSubject, 0, c.subject}};
        if (c.reply_id) subs.push_back({jam::kReplyId, 0, "2:2/2 1"});
        auto h = header(subs);
        h.reply_to = c.reply_to;
        EXPECT_EQ(map_message(h, "").subject, c.want) << c.name;
    }
}

}  // namespace
}  // namespace varnelle::import
