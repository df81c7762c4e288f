// Writes a drop file of any kind the door reads (USERINFO.DAT with its DOOR.SYS, PCBOARD.SYS
// and USERS.SYS with PCBOARD.DAT and the users file), as hosts write them, for a caller on
// any node, remote or local: for halvic-mkboard and the host launch tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnelle::board {

// The caller and line a host describes.
struct DropCaller {
    std::string user_name = "John Doe";
    int user_record_number = 2;
    int security_level = 60;
    int minutes_left = 90;
    int node = 1;
    bool remote = true;
    int com_port = 1;  // remote: the port (PORTICO_COM<n>)
    std::string baud = "38400";
    bool ansi = true;
    int door32_comm_type = 2;   // DOOR32.SYS line 1 for a remote caller: 1 serial, 2 telnet
    std::string door32_handle;  // DOOR32.SYS line 2 (a descriptor number)
    std::string board_name = "Halvic Demo";
    std::string sysop_first = "Sam";
    std::string sysop_last = "Sysop";
};

// The kinds written here, by the names the configuration's line 1 ends in.
const std::vector<std::string>& drop_kind_names();
// The file name of `kind` for `node` ("DORINFO" gives DORINFO1.DEF to DORINFO9.DEF, A to F
// for 10 to 15 and two hex digits up to 255); nothing for a kind not written here.
std::optional<std::string> drop_file_name(const std::string& kind, int node);
// Writes the drop file `path` of `kind`; throws std::runtime_error for an unknown kind or a
// file that cannot be written.
void write_drop_file(const std::string& path, const std::string& kind, const DropCaller& caller);

}  // namespace varnelle::board
