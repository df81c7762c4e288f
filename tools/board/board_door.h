// For the end-to-end tests: runs the door on a board from the board writer as a host runs it
// for node 1's caller (HALVIC.SYS, the caller on a socket), and reads the screen the door
// keeps. Header-only: it needs the test harness, which only the end-to-end tests link.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "board/board_writer.h"
#include "harness/door_process.h"

namespace varnelle::board {

// A board with one remote caller on node 1: user record 2, "John Doe", level 60, ANSI, the
// sysop level 100. Tests add conferences and messages.
inline Board caller_board() {
    Board b;
    b.sysop_level = 100;
    b.users = {User{}, User{}};
    b.drop = HalvicSys{.user_record_number = 2, .user_name = "John Doe", .security_level = 60,
                       .minutes_left = 90, .connect_baud = "38400", .port_baud = "38400"};
    return b;
}

// Messages numbered from `first`, one a line of `subjects`, each with a short text.
inline std::vector<Message> numbered_messages(int count, std::int32_t first = 1,
                                              const std::string& subject = "Subject") {
    std::vector<Message> v;
    for (int i = 0; i < count; ++i)
        v.push_back(Message{.number = first + i, .from = "Mary Jones", .to = "All", .subject = subject,
                            .text = text_of_lines({"Text of " + std::to_string(first + i)})});
    return v;
}

// The door running on a written board.
class BoardDoor {
public:
    // `env` is added to the board's own variables (a door clock's, say).
    // `caller_rows`: the height of the caller's terminal.
    explicit BoardDoor(const Board& board, const std::string& tag = "board",
                       const std::map<std::string, std::string>& env = {}, int caller_rows = 25) {
        paths_ = write_board(e2e::make_temp_dir(tag) + "/board", board);
        e2e::DoorOptions o;
        o.program = e2e::binary_dir() + "/varnelle";
        o.args = {paths_.config};
        o.cwd = paths_.node_dir;
        o.env = paths_.env;
        o.env.insert(env.begin(), env.end());
        o.link = e2e::CallerLink::kSocketPair;
        o.caller_rows = caller_rows;
        door_ = std::make_unique<e2e::DoorProcess>(o);
    }
    const BoardPaths& paths() const { return paths_; }
    e2e::DoorProcess& door() { return *door_; }
    // The screen the door keeps (rows 1 to 23 the text window), as drawn on the console.
    e2e::VtScreen& screen() { return door_->console(); }
    std::string row(int r) { return door_->console().row(r); }

    // Waits until the console shows `text` (on `row` when not 0).
    bool wait(const std::string& text, int row = 0, double timeout_s = 15) {
        return door_->wait_console_text(text, timeout_s, row);
    }
    // The list screen's prompt is up.
    bool wait_list() { return wait("Next Conf:", 23); }
    // Sends keys as the caller types them.
    void keys(const std::string& k) { door_->send_caller(k); }
    // Sends keys and waits for `text`.
    bool type(const std::string& k, const std::string& text, int row = 0) {
        keys(k);
        return wait(text, row);
    }
    // Waits until `row` of the screen reads exactly `text`.
    bool wait_row(int r, const std::string& text, double timeout_s = 15) {
        return door_->wait_console([&](const e2e::VtScreen& s) { return s.row(r) == text; }, timeout_s);
    }

    // Screens cleared so far (CLRSCR sends ESC [2J to an ANSI caller); a redraw of a screen
    // that looks the same as before shows as one more.
    int clears() const {
        int n = 0;
        const std::string& b = door_->caller_bytes();
        for (auto at = b.find("\x1b[2J"); at != std::string::npos; at = b.find("\x1b[2J", at + 1)) ++n;
        return n;
    }
    bool wait_clears(int count, double timeout_s = 15) {
        return door_->wait_caller([&](const e2e::VtScreen&) { return clears() >= count; }, timeout_s);
    }

private:
    BoardPaths paths_;
    std::unique_ptr<e2e::DoorProcess> door_;
};

// A row built from texts at their columns (1-based), blanks between, as VtScreen::row gives it.
inline std::string row_of(std::initializer_list<std::pair<int, std::string>> parts) {
    std::string r;
    for (const auto& [col, text] : parts) {
        if (r.size() < static_cast<std::size_t>(col - 1)) r.resize(static_cast<std::size_t>(col - 1), ' ');
        r.replace(static_cast<std::size_t>(col - 1), text.size(), text);
    }
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

}  // namespace varnelle::board
