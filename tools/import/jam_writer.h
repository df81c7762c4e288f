// Writes JAM message bases for tests, the fuzz corpus and benchmarks: the four files laid
// down from a description, with ways to write what real writers sometimes get wrong (a
// repeated message number, a subfield length past the end, a text past the .JDT).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnelle::jam {

struct WriteMessage {
    std::string from{}, to{}, subject{};
    std::vector<std::pair<std::uint16_t, std::string>> subfields{};  // besides the three above
    std::uint32_t attribute = 0x01000000;                          // an echomail message
    std::uint32_t date_written = 852076800;                        // 1997-01-01 00:00
    std::uint32_t reply_to = 0;
    std::string text{};  // lines ended by CR
    bool in_index = true;  // false: an index record without a header (0xFFFFFFFF)
    std::optional<std::uint32_t> number{};        // the header's number; default: its own
    std::optional<std::uint32_t> subfield_len{};  // default: the subfields' real length
    std::optional<std::uint32_t> txt_offset{};
    std::optional<std::uint32_t> txt_len{};
    std::optional<std::string> signature{};       // default "JAM\0"
};

// Appends messages to a base whose files are created (emptied) on construction: base.jhr,
// base.jdx, base.jdt and an empty base.jlr. Throws std::runtime_error naming the file.
class BaseWriter {
public:
    explicit BaseWriter(std::string path, std::uint32_t base_msg_num = 1);
    ~BaseWriter();
    BaseWriter(const BaseWriter&) = delete;
    BaseWriter& operator=(const BaseWriter&) = delete;
    void add(const WriteMessage& m);
    // Writes the fixed header (active count, base number) and closes the files.
    void close();

private:
    struct Files;
    Files* files_;
    std::string path_;
    std::uint32_t base_msg_num_;
    std::uint32_t count_ = 0;
};

void write_base(const std::string& path, const std::vector<WriteMessage>& messages,
                std::uint32_t base_msg_num = 1);

}  // namespace varnelle::jam
