// DOS paths on Linux: drive letters mapped through PORTICO_DRIVE_X, "\" and "/" both
// separators, every component matched case-insensitively against what exists.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnelle {

// The Linux path for a DOS or Linux path. Existing components are matched without regard to
// case (an exact match wins); a missing last component keeps its name as written (so a new
// file can be created). An unmapped drive, or a missing directory on the way, throws
// DoorError 76 "Path not found", whose detail names the path and the variable to set
// ("H:\PCB\PCBOARD.DAT: drive H is not mapped (set PORTICO_DRIVE_H)") or the directory that
// is missing.
std::string dos_resolve(std::string_view path);

// While one lives, a directory that a name had to be looked for in is read once: its listing
// is kept and used again for as long as the directory's times stay as they were (a name it
// lacks is looked for again in a directory changed within the last seconds). A start names
// the same host paths many times, and a path in upper case misses every component whose name
// is in lower case on disk. Outside one, every look reads the directory.
class DosListingCache {
public:
    DosListingCache();
    ~DosListingCache();
    DosListingCache(const DosListingCache&) = delete;
    DosListingCache& operator=(const DosListingCache&) = delete;
};

// How many times a directory has been read to match a name without regard to case or to
// list it.
std::size_t dos_directory_reads();

// The names in the Linux directory `dir` ("." and ".." among them), from the kept listing
// while a DosListingCache lives and the directory is as it was; empty when it cannot be read.
std::vector<std::string> dos_directory_names(const std::string& dir);

// The file as the sysop knows it, for error texts: the Linux path, preceded by the path as
// written when that differs ("H:\NODE1\DOOR.SYS (/srv/bbs/node1/DOOR.SYS)"). `resolved` is
// what dos_resolve gave; a relative one is named with the working directory.
std::string dos_path_label(std::string_view path, std::string_view resolved);

// dos_path_label of the path and what dos_resolve gives for it here; a path that does not
// resolve (an unmapped drive, a missing directory) is named as written.
std::string dos_file_label(std::string_view path);

// True when the path names an existing file or directory (the DOS attribute query).
bool dos_exists(std::string_view path);

// Joins a host directory and a name with "\", as the door does for DOS and Linux
// directories alike ("C:\HALVIC" + "SYSDAT1.DAT"); no doubled separator.
std::string dos_join(std::string_view dir, std::string_view name);

// Deletes a file; a missing file is not an error.
void dos_remove(std::string_view path);

}  // namespace varnelle
