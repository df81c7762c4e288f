// The table of drop-file kinds: the path ending that selects each, the place number of a
// missing file, and its reader and writer.
#include "dropfiles/drop_kinds.h"

#include "dropfiles/drop_formats.h"
#include "dropfiles/text_fields.h"

namespace varnelle {

namespace {

// In the order the path is tested. Kind 5 belongs to no format and is never chosen by a path.
constexpr DropKind kKinds[] = {
    {.code = drop_kind::kPcboardSys, .suffix = "PCBOARD.SYS", .location = 50, .read = GETPCBSYS, .write = PUTPCBSYS},
    {.code = drop_kind::kUsersSys, .suffix = "USERS.SYS", .location = 0, .read = GETUSERSSYS, .write = PUTUSERSSYS},
    {.code = drop_kind::kDoorSys, .suffix = "DOOR.SYS", .location = 30, .read = GETDOORSYS, .write = PUTDOORSYS},
    {.code = drop_kind::kCallinfoBbs, .suffix = "CALLINFO.BBS", .location = 20, .read = GETCALLINFO, .write = PUTCALLINFO},
    {.code = drop_kind::kDorinfoDef, .suffix = "DORINFO", .location = 40, .read = GETDORINFO, .write = PUTDORINFO, .suffix_anywhere = true},
    {.code = drop_kind::kSfdoorsDat, .suffix = "SFDOORS.DAT", .location = 120, .read = GETSFDOORS, .write = PUTSFDOORS},
    {.code = drop_kind::kUserinfoDat, .suffix = "USERINFO.DAT", .location = 75, .read = GETUSERINFO, .write = PUTUSERINFO},
    {.code = drop_kind::kGtuserBbs, .suffix = "GTUSER.BBS", .location = 45, .read = GETGTUSER, .write = nullptr},
    {.code = drop_kind::kHalvicSys, .suffix = "HALVIC.SYS", .location = 73, .read = GETHALVIC, .write = PUTHALVIC},
    {.code = drop_kind::kDoor32Sys, .suffix = "DOOR32.SYS", .location = 130, .read = GETDOOR32, .write = nullptr},
    {.code = drop_kind::kNoFile, .suffix = "", .location = 0, .read = nullptr, .write = nullptr},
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
