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
    // The new conference's network: the number the door's network menu shows it by (1 Local,
    // 2 the first network of NETWORK.DAT, ...) or its name in any letter case.
    std::string network;
    bool is_private = false;                 // the new conference is for members only
    int level = 0;                           // the new conference's required level
    bool dry_run = false;
    std::vector<std::string> node_dirs;  // node directories besides those found under board
    double lock_wait_s = 30;             // for a tosser's lock on the base
    // --link: the door reads the base itself (the link file M<cccc>.JAM); --unlink removes it.
    bool link = false;
    bool unlink = false;
    std::string address;  // the board's FTN address in the base's network (Z:N/F or Z:N/F.P)
    std::string origin;   // the origin line's text
};

// Messages written to the host's files per step: texts, then headers, then counts, then
// the state file.
inline constexpr std::size_t kImportBatch = 8192;

// Runs one import; reports go to `out`, warnings and errors to `err`. Returns the exit
// status: 0 done (single corrupt messages skipped with a warning), 1 nothing or only a whole
// prefix imported (the reason said), 2 a bad command line.
int run_import(const ImportOptions& options, std::FILE* out, std::FILE* err);

// Prints the door's network menu of the board whose system directory is `board`: " 1 - Local",
// then each network of NETWORK.DAT by the number the menu shows. Returns the exit status.
int list_networks(const std::string& board, std::FILE* out, std::FILE* err);

// The base as the state of its import knows it, the same on every machine that mounts the
// board, wherever it mounts it: its path from the board's directory ("JAM/ECHO" under the
// board, "../ftn/msg/ECHO" beside it), so that machines that mount the board and the bases
// alike (one volume holding both, say) know one base by one key.
std::string base_key(const std::string& base, const std::string& board);

// The state file of a base and conference: MWORK/M<cccc>-<8 hex digits>.JIS, the digits a
// CRC-32 of the base's key. A state file that an importer before named by the CRC-32 of the
// base's absolute path is taken over under this name at the next run.
std::string state_file_name(const std::string& base, const std::string& board, int conference);
// That earlier name: the CRC-32 of the base's absolute path on this machine.
std::string legacy_state_file_name(const std::string& base, int conference);

}  // namespace varnelle::import
