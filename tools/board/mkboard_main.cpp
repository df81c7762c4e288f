// halvic-mkboard: writes the demo board (or a large one for benchmarks) into a directory.
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <exception>
#include <string>

#include "board/demo_board.h"

namespace {

void usage(std::FILE* to) {
    std::fputs(
        "usage: halvic-mkboard DIR [options]\n"
        "Writes a Halvic host board into DIR: DIR/SYSDAT1.DAT, DIR/MWORK (conferences,\n"
        "networks, pointers, message base) and DIR/NODE1 (SYSDAT2.DAT, NWORK/DOORS.TMP,\n"
        "VARNELLE.CFG, HALVIC.SYS). Run the door from DIR/NODE1.\n"
        "  --messages N    messages in the main conference (default 300)\n"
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

int main(int argc, char** argv) {
    std::string dir;
    long messages = 300;
    char drive = 'H';
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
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
        if (stream) board.conferences[0].total = static_cast<std::int32_t>(messages);
        auto paths = varnelle::board::write_board(dir, board);
        if (stream) stream_messages(paths, messages);
        std::printf("board written to %s\n", paths.root.c_str());
        for (const auto& [k, v] : paths.env) std::printf("  export %s=%s\n", k.c_str(), v.c_str());
        std::printf("  cd %s && varnelle %s LOCAL\n", paths.node_dir.c_str(), paths.config.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvic-mkboard: %s\n", e.what());
        return 1;
    }
    return 0;
}
