// Text files read as lines (CR LF, LF or CR; Ctrl-Z ends the file) and written with CR LF,
// and the atomic replacement that drop files and rewritten host files go through.
#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/door_error.h"
#include "platform/dos_path.h"
#include "platform/record_file.h"
#include "platform/sys_error.h"

namespace varnelle {

namespace {

constexpr char kCtrlZ = 26;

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
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) throw_file_error(errno, dos_path_label(dos_path, path), errno == ENOENT, kPlaceTextAppend);
    std::string text(line);
    text += "\r\n";
    // one write, so that lines of several nodes appending at once never interleave
    const bool ok = write_all(fd, text.data(), text.size());
    const int err = errno;
    ::close(fd);
    if (!ok) throw_file_error(err, dos_path_label(dos_path, path), kPlaceTextAppend);
}

void replace_file_atomic(std::string_view dos_path, std::string_view contents) {
    std::string path = dos_resolve(dos_path);
    // A file reached through a symbolic link is replaced where it lies; the link stays.
    struct stat link_st{};
    if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }

    const std::string label = dos_path_label(dos_path, path);

    struct stat old_st{};
    const bool had_old = ::stat(path.c_str(), &old_st) == 0;
    const mode_t mode = had_old ? (old_st.st_mode & 07777) : (0666 & ~current_umask());

    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = directory_of(path) + "/." + name + ".XXXXXX";
    std::vector<char> templ(temp.begin(), temp.end());
    templ.push_back('\0');
    const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd == -1) throw_file_error(errno, label, errno == ENOENT, kPlaceFileReplace);
    temp.assign(templ.data());

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw_file_error(err, label, kPlaceFileReplace);
    };
    if (!write_all(fd, contents.data(), contents.size())) fail(errno);
    if (::fchmod(fd, mode) == -1) fail(errno);
    if (had_old) {
        // keeps the host's owner where the door may set it (a door run as root); otherwise
        // the file is the door's user's, as any file it writes
        if (::fchown(fd, old_st.st_uid, old_st.st_gid) == -1) { /* not permitted: keep ours */ }
    }
    if (::fsync(fd) == -1) fail(errno);
    if (::close(fd) == -1) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw_file_error(err, label, kPlaceFileReplace);
    }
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

void replace_file_atomic(std::string_view dos_path, std::span<const std::byte> contents) {
    replace_file_atomic(dos_path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

}  // namespace varnelle
