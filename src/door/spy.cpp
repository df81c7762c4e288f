// The node spy in the door: the one spy socket of the visit, the picture the spies are sent
// and the keys they send, handed to GETLINE as console keys.
#include "door/spy.h"

#include <sys/stat.h>

#include <string_view>

#include "door/caller_screen.h"
#include "door/door_state.h"
#include "dropfiles/caller_record.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/spy_socket.h"

namespace varnelle {
namespace {

constexpr int kShellKey = 0x3F00;           // F5
constexpr double kEndFlushSeconds = 1.0;    // how long the end waits for spies to take it

SpyServer& server() {
    static SpyServer instance;
    return instance;
}

// Every text about the spy socket goes to the diagnostics.
void spy_diagnose(std::string_view text) { diagnose(text); }

void pass_notes() {
    for (const std::string& note : server().take_notes()) spy_diagnose(note);
}

}  // namespace

std::string spy_socket_path(const std::string& node_directory, std::string& why) {
    std::string directory;
    try {
        directory = dos_resolve(node_directory);
    } catch (const DoorError& e) {
        // the detail names the path as written and what is wrong (the variable to set)
        why = "the node directory " + e.detail;
        return {};
    }
    struct stat st{};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "the node directory " + dos_path_label(node_directory, directory) + " is not found";
        return {};
    }
    try {
        return dos_resolve(dos_join(node_directory, "varnelle.spy"));
    } catch (const DoorError& e) {  // the directory went away meanwhile
        why = "the node directory " + e.detail;
        return {};
    }
}

void spy_start(const std::string& node_directory) {
    if (node_directory.empty()) return;
    std::string why;
    const std::string path = spy_socket_path(node_directory, why);
    if (path.empty()) {
        spy_diagnose("spy socket: " + why + "; the visit runs without a spy");
        return;
    }
    why = server().listen(path, caller.node);
    if (!why.empty()) spy_diagnose(why);
}

bool spy_listening() { return server().listening(); }

void spy_add_poll_fds(std::vector<pollfd>& fds) { server().add_poll_fds(fds); }

void spy_serve(const std::vector<pollfd>& fds) {
    server().serve(fds);
    pass_notes();
}

std::vector<int> spy_take_keys() {
    std::vector<int> keys = server().take_keys();
    std::erase(keys, kShellKey);
    return keys;
}

ScreenModel& spy_sysop_rows() { return door_state.spy_sysop_rows; }

const ScreenModel& spy_picture() {
    if (caller.screen_display == -1) return console().model();
    static ScreenModel composed;
    composed = caller_screen();
    const ScreenModel& rows = spy_sysop_rows();
    for (int row = 24; row <= ScreenModel::kRows; ++row)
        for (int col = 1; col <= ScreenModel::kCols; ++col) {
            const Cell c = rows.cell(row, col);
            composed.put_cell(row, col, c.ch, c.attr);
        }
    return composed;
}

void spy_publish() {
    if (server().listening()) server().publish(spy_picture());
}

void spy_end_visit() {
    if (!server().listening()) return;
    server().end_visit(spy_picture(), kEndFlushSeconds);
    pass_notes();
}

}  // namespace varnelle
