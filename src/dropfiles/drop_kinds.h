// The drop-file kinds: which reader and writer serve a drop-file path.
#pragma once

#include <string_view>

#include "dropfiles/caller_record.h"

namespace varnelle {

struct DropKind {
    int code;                  // drop_file_type
    std::string_view suffix;   // the end of the path that selects the kind
    int location;              // place number for a missing file (CHECKDROPFILE); 0 for none
    void (*read)(CallerRecord& rec, std::string_view path);
    void (*write)(const CallerRecord& rec, std::string_view path);  // null: nothing written
};

// The kind for an upper-case drop-file path, or null when no kind matches.
const DropKind* drop_kind_for_path(std::string_view upper_path);
// The kind with code `code`, or null.
const DropKind* drop_kind_for_code(int code);

}  // namespace varnelle
