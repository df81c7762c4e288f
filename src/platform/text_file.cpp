// Text files read as lines (CR LF, LF or CR; Ctrl-Z ends the file) and written with CR LF,
// and the atomic replacement that drop files and rewritten host files go through.
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

constexpr char kCtrlZ = 26;
constexpr std::string_view kTempMarker = ".varnelle-";  // ".NAME.varnelle-XXXXXX"
constexpr std::size_t kTempRandom = 6;                  // the X's of mkostemp
constexpr int kTempAttempts = 8;

std::string directory_of(const std::string& path);

bool is_temporary_name(std::string_view name) {
    if (name.size() < 1 + kTempMarker.size() + kTempRandom || name.front() != '.') return false;
    const std::size_t marker = name.size() - kTempRandom - kTempMarker.size();
    return name.substr(marker, kTempMarker.size()) == kTempMarker;
}

// Removes `path` when it is a regular file that no descriptor holds locked: its writer is
// gone. The lock is taken before the name is checked again, so a writer that has just
// created and locked its file keeps it.
void remove_if_unheld(const std::string& path) {
    const UniqueFd fd(open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return;
    struct stat held{};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // its writer is still at work
    struct stat named{};
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        ::unlink(path.c_str());
}

// A new temporary beside `path`, created with mode 0600 and locked: its name in `temp`.
// A name that a sweeping door removed between creation and lock is made again.
UniqueFd locked_temporary(const std::string& path, std::string& temp, const std::string& label) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string pattern = directory_of(path) + "/." + name + std::string(kTempMarker) + "XXXXXX";
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::vector<char> templ(pattern.begin(), pattern.end());
        templ.push_back('\0');
        UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC | O_NOFOLLOW));  // mode 0600, made new
        if (!fd) throw_file_error(errno, label, errno == ENOENT, kPlaceFileReplace);
        temp.assign(templ.data());
        int rc;
        do rc = ::flock(fd.get(), LOCK_EX);
        while (rc != 0 && errno == EINTR);
        struct stat mine{};
        struct stat named{};
        if (rc == 0 && ::fstat(fd.get(), &mine) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            return fd;
        if (rc != 0) {
            const int err = errno;
            ::unlink(temp.c_str());
            throw_file_error(err, label, kPlaceFileReplace);
        }
    }
    throw_file_error(EAGAIN, label, kPlaceFileReplace);
}

bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n == -1) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

std::vector<std::string> split_text_lines(std::string_view bytes) {
    if (const auto eof = bytes.find(kCtrlZ); eof != std::string_view::npos) bytes = bytes.substr(0, eof);
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(bytes.substr(start, i - start));
            i += (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

std::vector<std::string> read_text_lines(std::string_view dos_path) {
    const auto bytes = read_whole_file(dos_path);
    return split_text_lines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void write_text_lines(std::string_view dos_path, const std::vector<std::string>& lines) {
    std::string contents;
    for (const auto& line : lines) {
        contents += line;
        contents += "\r\n";
    }
    replace_file_atomic(dos_path, contents);
}

void append_text_line(std::string_view dos_path, std::string_view line) {
    const std::string path = dos_resolve(dos_path);
    // never through a symbolic link; a FIFO in its place holds nothing up
    const UniqueFd fd(open_retrying(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK));
    if (!fd && errno == ELOOP)
        throw DoorError{kPathFileAccessError, kPlaceTextAppend,
                        dos_path_label(dos_path, path) + ": " + kSymlinkRefused};
    if (!fd) throw_file_error(errno, dos_path_label(dos_path, path), errno == ENOENT, kPlaceTextAppend);
    std::string text(line);
    text += "\r\n";
    // one write, so that lines of several nodes appending at once never interleave
    if (!write_all(fd.get(), text.data(), text.size()))
        throw_file_error(errno, dos_path_label(dos_path, path), kPlaceTextAppend);
}

void replace_file_atomic(std::string_view dos_path, std::string_view contents) {
    const std::string path = dos_resolve(dos_path);
    const std::string label = dos_path_label(dos_path, path);
    remove_stale_temporaries(path);

    // The rename replaces the name itself: a symbolic link there is replaced by the new file
    // and what it named stays as it was. The new file takes the mode of what the name showed
    // (a link's target) and the owner of a file that stood there itself.
    struct stat named{};
    struct stat old_st{};
    const bool had_old = ::lstat(path.c_str(), &named) == 0 && ::stat(path.c_str(), &old_st) == 0;
    const bool own_file = had_old && S_ISREG(named.st_mode);
    const mode_t mode = had_old ? (old_st.st_mode & 07777) : (0666 & ~current_umask());

    std::string temp;
    UniqueFd fd = locked_temporary(path, temp, label);
    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        throw_file_error(err, label, kPlaceFileReplace);
    };
    if (!write_all(fd.get(), contents.data(), contents.size())) fail(errno);
    if (::fsync(fd.get()) == -1) fail(errno);
    // Until now the file was the writer's alone (0600): the caller's password is in most drop
    // files. It takes the old file's owner and mode just before it takes its name.
    if (own_file) {
        // keeps the host's owner where the door may set it (a door run as root); otherwise
        // the file is the door's user's, as any file it writes
        if (::fchown(fd.get(), old_st.st_uid, old_st.st_gid) == -1) { /* not permitted: keep ours */ }
    }
    if (::fchmod(fd.get(), mode) == -1) fail(errno);
    if (::rename(temp.c_str(), path.c_str()) == -1) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw_file_error(err, label, kPlaceFileReplace);
    }
    // the rename itself reaches the disk with the directory
    const int dir_fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd != -1) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

void remove_stale_temporaries(std::string_view dos_path) {
    std::string dir;
    try {
        dir = directory_of(dos_resolve(dos_path));
    } catch (const DoorError&) {
        return;
    }
    // at start-up the listing that matched the drop file's name serves here too
    for (const std::string& name : dos_directory_names(dir))
        if (is_temporary_name(name)) remove_if_unheld(dir + "/" + name);
}

void replace_file_atomic(std::string_view dos_path, std::span<const std::byte> contents) {
    replace_file_atomic(dos_path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

}  // namespace varnelle
