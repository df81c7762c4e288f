// halvic-mkboard: writes the demo board (or a large one for benchmarks) into a directory, with
// a drop file of any kind for any node, remote or local, and as many callers as asked for.
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <exception>
#include <string>

#include "board/demo_board.h"
#include "board/drop_writer.h"

namespace {

void usage(std::FILE* to) {
    std::fputs(
        "usage: halvic-mkboard DIR [options]\n"
        "Writes a Halvic host board into DIR: DIR/SYSDAT1.DAT, DIR/MWORK (conferences,\n"
        "networks, pointers, message base) and DIR/NODEn (SYSDAT2.DAT, NWORK/DOORS.TMP,\n"
        "VARNELLE.CFG and the drop file). Run the door from DIR/NODEn; the lines to do so\n"
        "are printed.\n"
        "  --messages N    messages in the main conference (default 300)\n"
        "  --drop KIND     the drop file: HALVIC.SYS (default), DOOR.SYS, DOOR32.SYS,\n"
        "                  DORINFO, CALLINFO.BBS, GTUSER.BBS, SFDOORS.DAT, USERINFO.DAT or\n"
        "                  PCBOARD.SYS or USERS.SYS (with PCBOARD.DAT and the users file)\n"
        "  --node N        the node, 1 to 255 (default 1)\n"
        "  --local         a drop file for a local visit (default: a remote caller on COM1)\n"
        "  --handle N      DOOR32.SYS: the caller's descriptor (default 0, standard input)\n"
        "  --users N       callers beyond the sysop and the drop file's caller, each with\n"
        "                  pointer records in every conference (default 0)\n"
        "  --drive L       store DOS paths on drive L (default H; map it with PORTICO_DRIVE_L=DIR)\n"
        "  --linux-paths   store this machine's absolute paths instead of a drive\n"
        "  --help          this text\n",
        to);
}

// Headers beyond what the demo generator keeps in memory are written as they are made.
constexpr long kInMemoryLimit = 20000;

void stream_messages(const varnelle::board::BoardPaths& paths, long count) {
    varnelle::board::MessageBaseWriter w(paths.header_file(1), paths.text_file(1));
    varnelle::board::Message m;
    m.from = "Bench Writer";
    m.to = "All";
    for (long i = 0; i < count; ++i) {
        m.number = static_cast<std::int32_t>(i + 1);
        m.subject = "Thread " + std::to_string(i % 500);
        m.flags = (i % 50 == 7) ? varnelle::board::kDeleted : 0;
        m.text = "Message " + std::to_string(i + 1) + " of the big conference.\r";
        w.add(m);
    }
    w.close();
}

}  // namespace

// A whole number from `low` to `high`, or -1.
long number_arg(const char* text, long low, long high) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    return (*text == '\0' || *end != '\0' || v < low || v > high) ? -1 : v;
}

// How to start the door on the board just written, for the drop file's kind.
void print_start(const varnelle::board::BoardPaths& paths, const std::string& kind, bool local) {
    const std::string cd = "cd " + paths.node_dir + " && ";
    if (local) {
        std::printf("  %svarnelle %s    # the drop file makes the visit local\n", cd.c_str(), paths.config.c_str());
        return;
    }
    if (kind == "DOOR32.SYS") {
        std::printf("  # DOOR32.SYS names the caller's descriptor; a telnet caller on port 2323:\n");
        std::printf("  %ssocat TCP-LISTEN:2323,reuseaddr EXEC:'varnelle %s',nofork\n", cd.c_str(),
                    paths.config.c_str());
    } else {
        std::printf("  # the caller's line is PORTICO_COM1: stdio (the default), fd:N or a device path;\n"
                    "  # a telnet caller on port 2323 through a pseudo-terminal:\n");
        std::printf("  export PORTICO_COM1=stdio PORTICO_TELNET=1\n");
        std::printf("  %ssocat TCP-LISTEN:2323,reuseaddr EXEC:'varnelle %s',pty,raw,echo=0\n", cd.c_str(),
                    paths.config.c_str());
    }
    std::printf("  telnet localhost 2323\n");
    std::printf("  # or the sysop alone: %svarnelle %s LOCAL\n", cd.c_str(), paths.config.c_str());
}

int main(int argc, char** argv) {
    std::string dir;
    long messages = 300;
    char drive = 'H';
    std::string kind = "HALVIC.SYS";
    long node = 1;
    long handle = 0;
    long users = 0;
    bool local = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--drop" && i + 1 < argc) {
            kind = argv[++i];
            for (char& ch : kind) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (!varnelle::board::drop_file_name(kind, 1)) {
                std::fprintf(stderr, "halvic-mkboard: no drop-file kind %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--node" && i + 1 < argc) {
            if ((node = number_arg(argv[++i], 1, 255)) < 0) {
                std::fprintf(stderr, "halvic-mkboard: a node is 1 to 255\n");
                return 2;
            }
        } else if (a == "--handle" && i + 1 < argc) {
            if ((handle = number_arg(argv[++i], 0, 65535)) < 0) {
                std::fprintf(stderr, "halvic-mkboard: bad descriptor %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--users" && i + 1 < argc) {
            if ((users = number_arg(argv[++i], 0, 100000)) < 0) {
                std::fprintf(stderr, "halvic-mkboard: bad user count %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--local") {
            local = true;
        } else if (a == "--messages" && i + 1 < argc) {
            char* end = nullptr;
            messages = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || messages < 0 || messages > 100000000) {
                std::fprintf(stderr, "halvic-mkboard: bad message count %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--drive" && i + 1 < argc) {
            std::string l = argv[++i];
            if (l.size() != 1 || !std::isalpha(static_cast<unsigned char>(l[0]))) {
                std::fprintf(stderr, "halvic-mkboard: a drive is one letter\n");
                return 2;
            }
            drive = static_cast<char>(std::toupper(static_cast<unsigned char>(l[0])));
        } else if (a == "--linux-paths") {
            drive = 0;
        } else if (!a.empty() && a[0] != '-' && dir.empty()) {
            dir = a;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (dir.empty()) {
        usage(stderr);
        return 2;
    }
    try {
        bool stream = messages > kInMemoryLimit;
        auto board = varnelle::board::demo_board(stream ? 0 : static_cast<int>(messages));
        board.drive = drive;
        board.node = static_cast<int>(node);
        board.drop_name = *varnelle::board::drop_file_name(kind, board.node);
        // more callers, each with the demo caller's pointer records
        for (long u = 0; u < users; ++u) board.users.push_back(board.users.back());
        varnelle::board::DropCaller caller;
        caller.user_name = "Demo Caller";
        caller.security_level = 50;
        caller.minutes_left = 60;
        caller.node = board.node;
        caller.remote = !local;
        caller.door32_handle = std::to_string(handle);
        caller.board_name = board.bbs_name;
        board.drop.reset();
        if (stream) board.conferences[0].total = static_cast<std::int32_t>(messages);
        auto paths = varnelle::board::write_board(dir, board);
        if (stream) stream_messages(paths, messages);
        varnelle::board::write_drop_file(paths.drop_file, kind, caller);
        std::printf("board written to %s (%s for %s on node %ld)\n", paths.root.c_str(), board.drop_name.c_str(),
                    local ? "a local visit" : "a caller", node);
        for (const auto& [k, v] : paths.env) std::printf("  export %s=%s\n", k.c_str(), v.c_str());
        print_start(paths, kind, local);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvic-mkboard: %s\n", e.what());
        return 1;
    }
    return 0;
}
