// The checks that tell a damaged drop file from one a host wrote, so that start-up refuses
// it instead of running a visit for nobody and writing blanks over the host's file.
#include "dropfiles/drop_check.h"

#include <cstdio>

namespace varnelle {
namespace {

constexpr char kCtrlZ = 26;

bool is_control(unsigned char byte) { return byte < 0x20; }

std::string hex_byte(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

}  // namespace

std::string text_drop_file_damage(std::string_view bytes) {
    if (bytes.empty()) return "the file is empty";
    if (const auto eof = bytes.find(kCtrlZ); eof != std::string_view::npos) bytes = bytes.substr(0, eof);
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            ++line;
            column = 0;
            continue;
        }
        ++column;
        if (byte != '\t' && is_control(byte))
            return "line " + std::to_string(line) + " holds the control byte " + hex_byte(byte) + " at column " +
                   std::to_string(column);
        if (column > kLongestDropFileLine)
            return "line " + std::to_string(line) + " is longer than " + std::to_string(kLongestDropFileLine) +
                   " bytes";
    }
    return {};
}

bool is_caller_name(std::string_view name) {
    bool any = false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control(byte)) return false;
        if (c != ' ') any = true;
    }
    return any;
}

}  // namespace varnelle
