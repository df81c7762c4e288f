// What the importer's tests share besides run_program.h: halvic-import run as a process, a
// small board, and the host's headers read back through the browser's own decoding.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "board/board_writer.h"
#include "browser/message_base.h"
#include "run_program.h"

namespace varnelle::import_test {

inline RunResult run_import(const std::vector<std::string>& args, const RunLimits& limits = {}) {
    return run_program(binary_dir() + "/halvic-import", args, limits);
}

// Every whole header of a header file, as the browser decodes it.
inline std::vector<MessageHeader> read_headers(const std::string& path) {
    std::string bytes = read_file(path);
    std::vector<MessageHeader> out;
    for (std::size_t at = 0; at + kHeaderRecordLength <= bytes.size(); at += kHeaderRecordLength)
        out.push_back(decode_header(std::as_bytes(std::span(bytes.data() + at, kHeaderRecordLength))));
    return out;
}

// The text of a header, from the text file.
inline std::string text_of(const std::string& text_file, const MessageHeader& h) {
    std::string t = read_file(text_file);
    if (h.text_offset < 0 || static_cast<std::size_t>(h.text_offset) + static_cast<std::size_t>(h.text_length) > t.size())
        return "<outside the text file>";
    return t.substr(static_cast<std::size_t>(h.text_offset), static_cast<std::size_t>(h.text_length));
}

// A board with two conferences and two users, as halvic-mkboard writes its boards.
inline board::BoardPaths small_board(const std::string& root, int messages_in_first = 2) {
    board::Board b;
    b.drive = 0;
    b.users = {board::User{}, board::User{}};
    b.users[1].pointers[2] = board::Pointer{.last_read = 7, .member = true};
    b.users[0].pointers[1] = board::Pointer{.last_read = 3, .member = false};
    board::Conference local{.name = "Local"};
    for (int i = 0; i < messages_in_first; ++i)
        local.messages.push_back(board::Message{.number = 40 + i, .from = "Host Writer", .to = "All",
                                                .subject = "Host message", .text = "Written by the host\r"});
    b.conferences = {local, board::Conference{.name = "Echo"}};
    b.drop = board::HalvicSys{};
    b.networks = {"FidoNet", "OtherNet"};
    return board::write_board(root, b);
}

}  // namespace varnelle::import_test
