// Fuzz target: a JAM base in one input (a 4-byte head giving the lengths of the .JDX and the
// .JDT images, little-endian 16 bits each, then those images, then the .JHR image) through
// the reader and the mapping onto the host's message: refusals only for the base-wide faults,
// subfields and texts within their images, and host fields and texts as the host keeps them.
#include "fuzz_check.h"
#include "jam/jam_base.h"
#include "jam/message_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnelle;
    if (size < 4) return 0;
    auto bytes = fuzz::as_bytes(data, size);
    std::size_t jdx_len = std::min<std::size_t>(data[0] | data[1] << 8, size - 4);
    std::size_t jdt_len = std::min<std::size_t>(data[2] | data[3] << 8, size - 4 - jdx_len);
    auto jdx = bytes.subspan(4, jdx_len);
    auto jdt = bytes.subspan(4 + jdx_len, jdt_len);
    auto jhr = bytes.subspan(4 + jdx_len + jdt_len);

    bool fixed_ok = jhr.size() >= jam::kFixedHeaderSize && jhr[0] == std::byte{'J'} && jhr[1] == std::byte{'A'} &&
                    jhr[2] == std::byte{'M'} && jhr[3] == std::byte{0};
    try {
        jam::decode_fixed_header(jhr, "base.jhr");
        fuzz::check(fixed_ok, "a fixed header without its signature or 1024 bytes was taken");
    } catch (const jam::BaseError&) {
        fuzz::check(!fixed_ok, "a good fixed header was refused");
    }
    std::vector<jam::IndexRecord> index;
    try {
        index = jam::decode_index(jdx, "base.jdx");
        fuzz::check(jdx.size() % jam::kIndexRecordSize == 0, "an index with a cut record was taken");
    } catch (const jam::BaseError&) {
        fuzz::check(jdx.size() % jam::kIndexRecordSize != 0, "a whole index was refused");
    }
    for (const auto& rec : index) {
        auto d = jam::decode_message_header(jhr, rec.hdr_offset);
        fuzz::check(d.header.has_value() != !d.error.empty(), "a header both read and refused");
        if (!d.header) continue;
        const jam::MessageHeader& h = *d.header;
        std::size_t room = std::min<std::size_t>(h.subfield_len, jhr.size() - rec.hdr_offset - jam::kMessageHeaderSize);
        std::size_t used = 0;
        for (const auto& s : h.subfields) used += jam::kSubfieldHeadSize + s.data.size();
        fuzz::check(used <= room, "subfields read past the record or the file",
                    [&] { return std::to_string(used) + " > " + std::to_string(room); });
        auto text = jam::message_text(jdt, h);
        fuzz::check(text.has_value() == (h.txt_offset <= jdt.size() && jdt.size() - h.txt_offset >= h.txt_len),
                    "a text taken from outside the .JDT, or one inside refused");
        auto m = import::map_message(h, text.value_or(""));
        for (const std::string* f : {&m.from, &m.to, &m.subject})
            fuzz::check(f->size() <= import::kHostFieldBytes && f->find('\0') == std::string::npos,
                        "a host field longer than 60 bytes or holding a NUL", [&] { return fuzz::shown(*f); });
        fuzz::check(m.date.size() == 8 && m.time.size() == 5, "a date or time of the wrong width");
        fuzz::check(m.text.empty() || m.text.back() == '\r', "a host text whose last line has no CR");
        fuzz::check(m.text.find('\n') == std::string::npos, "a LF left in a host text");
        // (converted texts may begin a line with CP437 glyph 1, a smiley from U+263A)
        bool as_is = import::message_charset(h, text.value_or("")) == import::Charset::kAsIs;
        fuzz::check(!as_is || (m.text[0] != '\x01' && m.text.find("\r\x01") == std::string::npos),
                    "a kludge line left in a host text", [&] { return fuzz::shown(m.text); });
    }
    return 0;
}
