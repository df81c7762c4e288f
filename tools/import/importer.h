// halvic-import's run: new messages of a JAM base appended to a conference of the host,
// remembered per base and conference in a state file beside the conference files, written
// so that a door scanning at the same moment sees the old conference or a whole prefix of
// the new one, and so that a run that stops half way is completed by the next.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace varnelle::import {

struct ImportOptions {
    std::string base;   // the JAM base's path without its extension
    std::string board;  // the host's system directory (SYSDAT1.DAT, MWORK/)
    int conference = 0;
    std::optional<std::string> create_name;  // make the conference when it does not exist
    int network = 0;                         // 1 to 16: the new conference's network
    bool is_private = false;                 // the new conference is for members only
    int level = 0;                           // the new conference's required level
    bool dry_run = false;
    std::vector<std::string> node_dirs;  // node directories besides those found under board
    double lock_wait_s = 30;             // for a tosser's lock on the base
};

// Messages written to the host's files per step: texts, then headers, then counts, then
// the state file.
inline constexpr std::size_t kImportBatch = 8192;

// Runs one import; reports go to `out`, warnings and errors to `err`. Returns the exit
// status: 0 done (single corrupt messages skipped with a warning), 1 nothing or only a whole
// prefix imported (the reason said), 2 a bad command line.
int run_import(const ImportOptions& options, std::FILE* out, std::FILE* err);

// The state file of a base and conference: MWORK/M<cccc>-<8 hex digits>.JIS, the digits a
// CRC-32 of the base's absolute path.
std::string state_file_name(const std::string& base, int conference);

}  // namespace varnelle::import
