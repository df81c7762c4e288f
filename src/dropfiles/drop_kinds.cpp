// The table of drop-file kinds: the path ending that selects each, the place number of a
// missing file, and its reader and writer.
#include "dropfiles/drop_kinds.h"

#include "dropfiles/drop_formats.h"
#include "dropfiles/text_fields.h"

namespace varnelle {

namespace {

// In the order the path is tested. Kind 5 belongs to no format and is never chosen by a path.
constexpr DropKind kKinds[] = {
    {.code = 1, .suffix = "PCBOARD.SYS", .location = 50, .read = GETPCBSYS, .write = PUTPCBSYS},
    {.code = 2, .suffix = "USERS.SYS", .location = 0, .read = GETUSERSSYS, .write = PUTUSERSSYS},
    {.code = 3, .suffix = "DOOR.SYS", .location = 30, .read = GETDOORSYS, .write = PUTDOORSYS},
    {.code = 4, .suffix = "CALLINFO.BBS", .location = 20, .read = GETCALLINFO, .write = PUTCALLINFO},
    {.code = 6, .suffix = "DORINFO", .location = 40, .read = GETDORINFO, .write = PUTDORINFO, .suffix_anywhere = true},
    {.code = 7, .suffix = "SFDOORS.DAT", .location = 120, .read = GETSFDOORS, .write = PUTSFDOORS},
    {.code = 8, .suffix = "USERINFO.DAT", .location = 75, .read = GETUSERINFO, .write = PUTUSERINFO},
    {.code = 9, .suffix = "GTUSER.BBS", .location = 45, .read = GETGTUSER, .write = nullptr},
    {.code = 10, .suffix = "HALVIC.SYS", .location = 73, .read = GETHALVIC, .write = PUTHALVIC},
    {.code = kDoor32Kind, .suffix = "DOOR32.SYS", .location = 130, .read = GETDOOR32, .write = nullptr},
    {.code = 5, .suffix = "", .location = 0, .read = nullptr, .write = nullptr},
};

// The DORINFO test looks at the last 12 characters, the length of "DORINFOx.DEF"; the names
// with two hex digits (DORINFO10.DEF to DORINFOFF.DEF) are one longer.
constexpr std::size_t kDorInfoTail = 12;

bool matches(const DropKind& kind, std::string_view path) {
    if (kind.suffix.empty()) return false;
    if (kind.suffix_anywhere)
        return text_right(path, kDorInfoTail).find(kind.suffix) != std::string::npos || dorinfo_hex_node(path) != 0;
    return path.ends_with(kind.suffix);
}

}  // namespace

const DropKind* drop_kind_for_path(std::string_view upper_path) {
    for (const DropKind& kind : kKinds)
        if (matches(kind, upper_path)) return &kind;
    return nullptr;
}

const DropKind* drop_kind_for_code(int code) {
    for (const DropKind& kind : kKinds)
        if (kind.code == code) return &kind;
    return nullptr;
}

}  // namespace varnelle
