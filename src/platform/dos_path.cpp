// DOS paths on Linux: drive letters through PORTICO_DRIVE_X, both separators, and names
// matched without regard to case, because host files may lie in either case.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>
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

// The entry of `dir` that `name` names: the exact name when it exists, otherwise the first
// (in byte order, so the choice does not depend on the directory's order) that equals it
// without regard to case; nullopt when there is none.
std::optional<std::string> find_entry(const std::string& dir, const std::string& name) {
    if (exists(child(dir, name))) return name;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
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
