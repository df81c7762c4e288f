// DOS paths on Linux: drive letters through PORTICO_DRIVE_X, both separators, and names
// matched without regard to case, because host files may lie in either case.
#include "platform/dos_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/door_error.h"
#include "platform/env.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {


bool is_separator(char c) { return c == '\\' || c == '/'; }

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string child(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A directory's entries as one read found them, each name ended by a NUL, with the
// directory's identity and times at that read.
struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    // The directory's entries changed within the clock tick of the read (or, on a file system
    // that keeps whole seconds, within the last seconds), so a later change may leave its
    // modification time as it is: the listing is not used again. (Every change of the entries
    // moves the modification time; the change time moves for its mode and owner as well.)
    bool racy = false;
    std::string names;
};

// More directories than a start reads: the cache starts afresh.
constexpr std::size_t kMostListings = 64;
// The whole seconds within which a change makes a listing racy on a file system whose times
// have no fraction.
constexpr time_t kWholeSecondStamps = 2;

int g_cache_scopes = 0;
std::size_t g_directory_reads = 0;
std::unordered_map<std::string, Listing> g_listings;

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether a change stamped `changed` may be followed by one with the same stamp after a read
// at `read`. File times come from the kernel's coarse clock, so one later than the read is
// never earlier than `read`.
bool racy_stamp(const timespec& changed, const timespec& read) {
    if (changed.tv_nsec == 0) return changed.tv_sec >= read.tv_sec - kWholeSecondStamps;
    return !before(changed, read);
}

bool read_listing(const std::string& dir, const struct stat& st, Listing& out) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    ++g_directory_reads;
    Listing listing;
    listing.dev = st.st_dev;
    listing.ino = st.st_ino;
    listing.mtime = st.st_mtim;
    listing.ctime = st.st_ctim;
    listing.racy = racy_stamp(st.st_mtim, now);
    while (const dirent* e = ::readdir(d)) {
        listing.names += e->d_name;
        listing.names += '\0';
    }
    ::closedir(d);
    out = std::move(listing);
    return true;
}

// The kept listing of `dir`, read afresh when there is none, when the directory is not the
// one read or has changed since, or when the kept one is racy; nullptr when it cannot be read.
const Listing* listing_of(const std::string& dir) {
    struct stat st{};
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return nullptr;
    auto at = g_listings.find(dir);
    if (at != g_listings.end() && !at->second.racy && at->second.dev == st.st_dev && at->second.ino == st.st_ino &&
        same_time(at->second.mtime, st.st_mtim) && same_time(at->second.ctime, st.st_ctim))
        return &at->second;
    if (at == g_listings.end() && g_listings.size() >= kMostListings) g_listings.clear();
    Listing listing;
    if (!read_listing(dir, st, listing)) return nullptr;
    Listing& kept = g_listings[dir];
    kept = std::move(listing);
    return &kept;
}

// The first name in byte order among those of `listing` that equal `name` without regard to
// case.
std::optional<std::string> match_in(const Listing& listing, const std::string& name) {
    std::optional<std::string> best;
    for (std::size_t at = 0; at < listing.names.size();) {
        const char* entry = listing.names.c_str() + at;
        const std::size_t length = std::strlen(entry);
        if (length == name.size() && ::strcasecmp(entry, name.c_str()) == 0 && (!best || *best > entry)) best = entry;
        at += length + 1;
    }
    return best;
}

// The entry of `dir` that `name` names: the exact name when it exists, otherwise the first
// (in byte order, so the choice does not depend on the directory's order) that equals it
// without regard to case; nullopt when there is none.
std::optional<std::string> find_entry(const std::string& dir, const std::string& name) {
    if (exists(child(dir, name))) return name;
    if (g_cache_scopes > 0) {
        const Listing* listing = listing_of(dir);
        return listing != nullptr ? match_in(*listing, name) : std::nullopt;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    ++g_directory_reads;
    std::vector<std::string> matches;
    while (const dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) matches.emplace_back(e->d_name);
    }
    ::closedir(d);
    if (matches.empty()) return std::nullopt;
    return *std::min_element(matches.begin(), matches.end());
}

[[noreturn]] void drive_not_mapped(std::string_view path, char drive, int place) {
    const std::string letter(1, drive);
    throw DoorError{kPathNotFound, place,
                    std::string(path) + ": drive " + letter + " is not mapped (set PORTICO_DRIVE_" + letter + ")"};
}

// A directory on the way is missing (or cannot be searched): named with the reason.
[[noreturn]] void directory_not_found(std::string_view path, const std::string& directory, int place) {
    struct stat st{};
    const int err = ::stat(directory.c_str(), &st) == 0 ? ENOTDIR : errno;
    throw DoorError{kPathNotFound, place, std::string(path) + ": directory " + directory + ": " + std::strerror(err)};
}

}  // namespace

DosListingCache::DosListingCache() { ++g_cache_scopes; }

DosListingCache::~DosListingCache() {
    if (--g_cache_scopes == 0) g_listings.clear();
}

std::size_t dos_directory_reads() { return g_directory_reads; }

std::vector<std::string> dos_directory_names(const std::string& dir) {
    std::vector<std::string> names;
    if (g_cache_scopes > 0) {
        if (const Listing* listing = listing_of(dir)) {
            for (std::size_t at = 0; at < listing->names.size(); at += names.back().size() + 1)
                names.emplace_back(listing->names.c_str() + at);
        }
        return names;
    }
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return names;
    ++g_directory_reads;
    while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

std::string dos_resolve(std::string_view path) {
    std::string base;  // the directory the components start from; "" is the current one
    std::string_view rest = path;
    if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        const char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        const auto root = env_get(std::string("PORTICO_DRIVE_") + drive);
        if (!root || root->empty()) drive_not_mapped(path, drive, kPlacePathResolve);
        base = *root;
        rest.remove_prefix(2);
    } else if (!rest.empty() && is_separator(rest.front())) {
        base = "/";
    }

    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i])) ++i;
        std::size_t j = i;
        while (j < rest.size() && !is_separator(rest[j])) ++j;
        if (j > i) parts.emplace_back(rest.substr(i, j - i));
        i = j;
    }
    if (parts.empty()) return base.empty() ? std::string(".") : base;

    std::string resolved = base;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::string& part = parts[k];
        const bool last = k + 1 == parts.size();
        if (part == "." || part == "..") {
            resolved = child(resolved, part);
            continue;
        }
        const auto found = find_entry(resolved, part);
        if (found) {
            resolved = child(resolved, *found);
        } else if (last) {
            resolved = child(resolved, part);  // a file to be created keeps its name as written
        } else {
            directory_not_found(path, child(resolved, part), kPlacePathResolve);
        }
    }
    return resolved;
}

std::string dos_path_label(std::string_view path, std::string_view resolved) {
    std::string linux_path(resolved);
    if (!linux_path.empty() && linux_path.front() != '/') {
        // a file of the working directory is named with it: the sysop reads where it is
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) linux_path = child(cwd, linux_path);
    }
    if (path == linux_path || linux_path.empty()) return std::string(path);
    return std::string(path) + " (" + linux_path + ")";
}

std::string dos_file_label(std::string_view path) {
    std::string resolved;
    try {
        resolved = dos_resolve(path);
    } catch (const DoorError&) {
    }
    return dos_path_label(path, resolved);
}

bool dos_exists(std::string_view path) {
    try {
        struct stat st{};
        return ::stat(dos_resolve(path).c_str(), &st) == 0;
    } catch (const DoorError&) {
        return false;
    }
}

std::string dos_join(std::string_view dir, std::string_view name) {
    while (!name.empty() && is_separator(name.front())) name.remove_prefix(1);
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (!is_separator(out.back()) && !(out.size() == 2 && out[1] == ':')) out += '\\';
    out += name;
    return out;
}

void dos_remove(std::string_view path) {
    std::string resolved;
    try {
        resolved = dos_resolve(path);
    } catch (const DoorError& e) {
        if (e.code == kPathNotFound) return;  // nothing there to delete
        throw;
    }
    if (::unlink(resolved.c_str()) == -1 && errno != ENOENT) throw_file_error(errno, dos_path_label(path, resolved), kPlaceFileRemove);
}

}  // namespace varnelle
