// Character sets of FTN messages: the CHRS kludge read, and texts in UTF-8 or a Latin-1
// family set turned into the host's CP437, with "?" for what CP437 cannot show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnelle::import {

enum class Charset {
    kAsIs,    // CP437, no CHRS, or a set the importer does not convert: bytes taken as they are
    kUtf8,
    kLatin1,  // ISO 8859-1
    kLatin9,  // ISO 8859-15
    kCp1252,  // Windows' superset of Latin-1
};

// The set a CHRS (or CHARSET) kludge's value names: "UTF-8 4", "LATIN-1 2", "CP437 2".
Charset charset_of_kludge(std::string_view value);

// `text` in `set` as CP437 bytes. ASCII, CR and LF stay as they are; a character CP437
// lacks, and a byte that is no UTF-8, become "?".
std::string to_cp437(std::string_view text, Charset set);

// At most `width` bytes of `text`. When the text is UTF-8 (as one taken as it is may be),
// the cut never falls inside a character.
std::string fit_bytes(std::string_view text, std::size_t width);

}  // namespace varnelle::import
