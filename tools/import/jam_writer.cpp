// The JAM writer for tests and benchmarks, with its own offsets (it shares no code with the
// reader, so a reader that takes a wrong offset disagrees with it).
#include "import/jam_writer.h"

#include <cstdio>
#include <stdexcept>

namespace varnelle::jam {
namespace {

// Appends to the string, low byte first, so the order of the calls is the layout of the record:
// 1024 goes out as 00 04 00 00.
void le32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void le16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

struct Out {
    std::FILE* f = nullptr;
    std::string name;
    // Counts the bytes handed to write(). As the file starts empty and only grows, this is also
    // the offset of the next record.
    std::uint64_t size = 0;
    void open(const std::string& n) {
        name = n;
        f = std::fopen(n.c_str(), "wb");
        if (f == nullptr) throw std::runtime_error("cannot create " + n);
        std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    }
    void write(const std::string& s) {
        if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) throw std::runtime_error("cannot write " + name);
        size += s.size();
    }
    void close() {
        // fclose flushes the buffer, so a full disk may be noticed only here.
        if (f != nullptr && std::fclose(f) != 0) throw std::runtime_error("cannot close " + name);
        f = nullptr;
    }
};

}  // namespace

struct BaseWriter::Files {
    Out jhr, jdx, jdt;
};

BaseWriter::BaseWriter(std::string path, std::uint32_t base_msg_num)
    : files_(new Files), path_(std::move(path)), base_msg_num_(base_msg_num) {
    files_->jhr.open(path_ + ".jhr");
    files_->jdx.open(path_ + ".jdx");
    files_->jdt.open(path_ + ".jdt");
    Out jlr;
    jlr.open(path_ + ".jlr");
    jlr.close();
    // These 1024 bytes also make the first message header's offset 1024.
    files_->jhr.write(std::string(1024, '\0'));  // the fixed header, written at close
}

BaseWriter::~BaseWriter() {
    try {
        close();
    } catch (...) {
    }
    delete files_;
}

void BaseWriter::add(const WriteMessage& m) {
    std::string idx;
    // The count grows for removed messages too, which keeps numbers in step with index positions:
    // with base number 1, the third add() is message 3 even if the second has no header.
    std::uint32_t number = base_msg_num_ + count_++;
    if (!m.in_index) {
        le32(idx, 0);
        le32(idx, 0xFFFFFFFF);
        files_->jdx.write(idx);
        return;
    }
    std::string subs;
    auto sub = [&](std::uint16_t id, const std::string& data) {
        le16(subs, id);
        le16(subs, 0);
        le32(subs, static_cast<std::uint32_t>(data.size()));
        subs += data;
    };
    // The three names come first, so a reader that takes the first subfield of an id finds these
    // before any duplicate in `m.subfields`.
    sub(2, m.from);
    sub(3, m.to);
    sub(6, m.subject);
    for (const auto& [id, data] : m.subfields) sub(id, data);
    // Taken before the header is written, while the size still is the place where it will start.
    auto offset = static_cast<std::uint32_t>(files_->jhr.size);
    // The value_or fields let a caller plant wrong values in an otherwise regular record. The
    // explicit length 4 keeps the zero byte, at which a plain C string would end.
    std::string h = m.signature.value_or(std::string("JAM\0", 4));
    le16(h, 1);  // revision
    le16(h, 0);
    le32(h, m.subfield_len.value_or(static_cast<std::uint32_t>(subs.size())));
    le32(h, 0);  // times read
    le32(h, 0);  // MSGID crc
    le32(h, 0);  // REPLY crc
    le32(h, m.reply_to);
    le32(h, 0);  // reply 1st
    le32(h, 0);  // reply next
    le32(h, m.date_written);
    le32(h, m.date_written);  // received
    le32(h, m.date_written);  // processed
    le32(h, m.number.value_or(number));
    le32(h, m.attribute);
    le32(h, 0);
    le32(h, m.txt_offset.value_or(static_cast<std::uint32_t>(files_->jdt.size)));
    le32(h, m.txt_len.value_or(static_cast<std::uint32_t>(m.text.size())));
    le32(h, 0xFFFFFFFF);  // password crc: none
    le32(h, 0);           // cost
    // With a 4-byte signature `h` is 76 bytes: 4, two 16-bit fields and seventeen 32-bit ones.
    files_->jhr.write(h + subs);
    files_->jdt.write(m.text);
    le32(idx, 0);  // receiver crc (the importer does not use it)
    le32(idx, offset);
    files_->jdx.write(idx);
}

void BaseWriter::close() {
    // A closed .jhr marks the writer as finished, so the destructor's call after an explicit
    // close() does nothing.
    if (files_->jhr.f == nullptr) return;
    files_->jhr.close();
    files_->jdx.close();
    files_->jdt.close();
    std::string fixed("JAM\0", 4);
    le32(fixed, 852076800);  // created
    le32(fixed, count_);     // mod counter
    le32(fixed, count_);     // active
    le32(fixed, 0xFFFFFFFF);
    le32(fixed, base_msg_num_);
    // Mode "r+b" overwrites the first 24 bytes and keeps the rest, where "wb" would empty the
    // file. The stream must be closed before this, or its buffered zeros could land on top later.
    std::FILE* f = std::fopen((path_ + ".jhr").c_str(), "r+b");
    if (f == nullptr || std::fwrite(fixed.data(), 1, fixed.size(), f) != fixed.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path_ + ".jhr");
}

void write_base(const std::string& path, const std::vector<WriteMessage>& messages, std::uint32_t base_msg_num) {
    BaseWriter w(path, base_msg_num);
    for (const auto& m : messages) w.add(m);
    // Called explicitly so that a failure reaches the caller; the destructor would swallow it.
    w.close();
}

}  // namespace varnelle::jam
