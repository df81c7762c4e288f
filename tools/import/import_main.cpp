// halvic-import: brings the new messages of a JAM message base into a conference of the
// host (run it after each toss).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "import/importer.h"

namespace {

void usage(std::FILE* to) {
    std::fputs(
        "usage: halvic-import JAMBASE --board DIR --conference N [options]\n"
        "       halvic-import --list-networks DIR\n"
        "Imports the messages of the JAM base JAMBASE (its path without .jhr) that are new since\n"
        "the last run into conference N of the board whose system directory is DIR.\n"
        "  --create NAME     make conference N (the next one) when it does not exist; USERS.SPM\n"
        "                    is laid out again, so no door may run on the board meanwhile\n"
        "  --network M       the new conference belongs to network M: the number the door's\n"
        "                    network menu shows (1 Local, 2 the board's first network, ...; see\n"
        "                    --list-networks) or the network's name\n"
        "  --private         the new conference is for members only\n"
        "  --level L         the security level the new conference requires\n"
        "  --link            link conference N to JAMBASE instead of importing: the door reads\n"
        "                    the base itself at every entry (the link file MWORK/M<cccc>.JAM)\n"
        "  --unlink          make conference N an empty host conference again\n"
        "  --address Z:N/F[.P]  with --link: the board's FTN address in the base's network\n"
        "                    (without it the linked conference is read only)\n"
        "  --origin TEXT     with --link: the origin line's text (default: the board's name)\n"
        "  --node-dir DIR    a node directory besides those under the board (repeatable)\n"
        "  --dry-run         check everything a real run checks and print what it would import;\n"
        "                    change nothing (the same refusals and exit statuses)\n"
        "  --list-networks DIR  print the door's network menu of the board DIR, numbers and names\n"
        "  --help            this text\n",
        to);
}

bool number(const char* s, long lo, long hi, int& v) {
    char* end = nullptr;
    long n = std::strtol(s, &end, 10);
    if (end == s || *end != '\0' || n < lo || n > hi) return false;
    v = static_cast<int>(n);
    return true;
}

// Z:N/F or Z:N/F.P, each part digits.
bool ftn_address(const std::string& a) {
    std::size_t at = 0;
    auto digits = [&](char end) {
        std::size_t from = at;
        while (at < a.size() && a[at] >= '0' && a[at] <= '9') ++at;
        if (at == from || at - from > 5) return false;
        if (end == 0) return at == a.size();
        if (at < a.size() && a[at] == end) return ++at, true;
        return false;
    };
    if (!digits(':') || !digits('/')) return false;
    const std::size_t point = a.find('.', at);
    if (point == std::string::npos) return digits(0);
    std::size_t save = at;
    if (!digits('.')) return at = save, false;
    return digits(0);
}

}  // namespace

int main(int argc, char** argv) {
    varnelle::import::ImportOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--board" && has_value) {
            o.board = argv[++i];
        } else if (a == "--conference" && has_value) {
            if (!number(argv[++i], 1, 32767, o.conference)) {
                std::fprintf(stderr, "halvic-import: bad conference number %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--create" && has_value) {
            o.create_name = argv[++i];
            if (o.create_name->empty() || o.create_name->size() > 40) {
                std::fprintf(stderr, "halvic-import: a conference name has 1 to 40 characters\n");
                return 2;
            }
        } else if (a == "--list-networks" && has_value && argc == 3) {
            return varnelle::import::list_networks(argv[++i], stdout, stderr);
        } else if (a == "--network" && has_value) {
            o.network = argv[++i];
            if (o.network.empty()) {
                std::fprintf(stderr,
                             "halvic-import: --network takes a number of the door's network menu "
                             "or a name\n");
                return 2;
            }
        } else if (a == "--level" && has_value) {
            if (!number(argv[++i], 0, 32767, o.level)) {
                std::fprintf(stderr, "halvic-import: bad security level %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--node-dir" && has_value) {
            o.node_dirs.push_back(argv[++i]);
        } else if (a == "--link") {
            o.link = true;
        } else if (a == "--unlink") {
            o.unlink = true;
        } else if (a == "--address" && has_value) {
            o.address = argv[++i];
            if (!ftn_address(o.address)) {
                std::fprintf(stderr, "halvic-import: bad FTN address %s (Z:N/F or Z:N/F.P)\n", argv[i]);
                return 2;
            }
        } else if (a == "--origin" && has_value) {
            o.origin = argv[++i];
            if (o.origin.find_first_of("\r\n") != std::string::npos) {
                std::fprintf(stderr, "halvic-import: the origin is one line\n");
                return 2;
            }
        } else if (a == "--private") {
            o.is_private = true;
        } else if (a == "--dry-run") {
            o.dry_run = true;
        } else if (!a.empty() && a[0] != '-' && o.base.empty()) {
            o.base = a;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if ((o.base.empty() && !o.unlink) || o.board.empty() || o.conference == 0) {
        usage(stderr);
        return 2;
    }
    if (o.link && o.unlink) {
        std::fprintf(stderr, "halvic-import: --link and --unlink exclude each other\n");
        return 2;
    }
    if (!o.link && (!o.address.empty() || !o.origin.empty())) {
        std::fprintf(stderr, "halvic-import: --address and --origin go with --link\n");
        return 2;
    }
    if (!o.create_name && (!o.network.empty() || o.is_private || o.level != 0)) {
        std::fprintf(stderr, "halvic-import: --network, --private and --level go with --create\n");
        return 2;
    }
    return varnelle::import::run_import(o, stdout, stderr);
}
