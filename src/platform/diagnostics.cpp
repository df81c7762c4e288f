// What the sysop reads afterwards: error lines and the visit log in VARNELLE.LOG, syslog and
// standard error, each line stamped with the date, time and node.
#include "platform/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fd_io.h"

namespace varnelle {
namespace {

int g_node = 0;  // 0: not known yet
bool g_stderr_is_caller = false;
bool g_hold_stderr = false;
std::vector<std::string> g_held;
std::string g_log_failure_told;  // the last failure of VARNELLE.LOG told, path and reason
bool g_syslog_open = false;

// One line stays one line: a control byte in a path or a caller's name cannot start a false
// line of its own in the log.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}

std::string two_digits(int n) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

void to_syslog(int priority, const std::string& text) {
    if (!g_syslog_open) {
        ::openlog("varnelle", LOG_PID, LOG_USER);
        g_syslog_open = true;
    }
    ::syslog(priority, "%s", text.c_str());
}

// A whole line in one call; false when not all of it was written.
bool write_line(int fd, const std::string& line) {
    for (;;) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(line.size());
    }
}

void to_stderr(const std::string& line) {
    if (g_stderr_is_caller) return;
    if (g_hold_stderr) {
        g_held.push_back(line);
        return;
    }
    write_line(STDERR_FILENO, line);
}

// Appends one line to VARNELLE.LOG; the reason when it cannot, or an empty text. Nodes on
// several machines may share the log on a network file system, whose clients do not append
// atomically one against another: the line goes in under an fcntl lock of the whole file, at
// the size the file has once the lock is held. (The descriptor is also opened for appending,
// so on a local file system, or where the server appends, the line lands at the true end.)
// Where the file system takes no locks the line is appended all the same.
std::string append_to_log(const std::string& line) {
    const std::string name(kVisitLogName);
    // never through a symbolic link; a FIFO in its place holds nothing up
    const int fd = ::open(
        name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return errno == ELOOP ? kSymlinkRefused : std::strerror(errno);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    do rc = ::fcntl(fd, F_SETLKW, &lock);
    while (rc == -1 && errno == EINTR);
    std::string failure;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        failure = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        failure = write_line(fd, line) ? "" : (errno != 0 ? std::strerror(errno) : "short write");
    } else if (pwrite_full(fd, line.data(), line.size(), st.st_size) !=
               static_cast<ssize_t>(line.size())) {
        failure = errno != 0 ? std::strerror(errno) : "short write";
    }
    // closing the descriptor lets the lock go
    if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
    return failure;
}

// The log line; when VARNELLE.LOG refuses it, syslog and standard error hear why (once for
// each reason).
void log_line(const std::string& stamped) {
    errno = 0;
    const std::string failure = append_to_log(stamped + "\n");
    if (failure.empty()) return;
    char cwd[4096];
    const std::string where = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" : "";
    const std::string what = where + std::string(kVisitLogName) + ": " + failure;
    if (what == g_log_failure_told) return;
    g_log_failure_told = what;
    const std::string told = diagnostics_stamp() + what;
    to_syslog(LOG_ERR, told);
    to_stderr("varnelle: " + told + "\n");
}

}  // namespace

std::string diagnostics_stamp() {
    const LocalTime t = clock_now();
    return std::to_string(t.year) + "-" + two_digits(t.month) + "-" + two_digits(t.day) + " " +
           two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second) + " node " +
           (g_node > 0 ? std::to_string(g_node) : std::string("?")) + ": ";
}

void diagnose(std::string_view text) {
    const int saved_errno = errno;
    try {
        const std::string stamped = diagnostics_stamp() + one_line(text);
        log_line(stamped);
        to_syslog(LOG_ERR, stamped);
        to_stderr("varnelle: " + stamped + "\n");
    } catch (const std::bad_alloc&) {
        ::syslog(LOG_ERR, "out of memory while reporting an error");
    }
    errno = saved_errno;
}

void diagnostics_set_node(int node) { g_node = node; }

void diagnostics_set_stderr_is_caller(bool is_caller) { g_stderr_is_caller = is_caller; }

bool diagnostics_stderr_is_line(int line_fd) {
    struct stat err{};
    struct stat line{};
    if (::fstat(STDERR_FILENO, &err) != 0 || ::fstat(line_fd, &line) != 0) return false;
    return err.st_dev == line.st_dev && err.st_ino == line.st_ino;
}

void diagnostics_hold_stderr(bool hold) {
    g_hold_stderr = hold;
    if (hold) return;
    std::vector<std::string> held;
    held.swap(g_held);
    for (const auto& line : held) to_stderr(line);
}

void visit_log_start(std::string_view caller_name, std::string_view drop_file, std::string_view line) {
    const int saved_errno = errno;
    try {
        const std::string stamped = diagnostics_stamp() + "start: caller " + one_line(caller_name) +
                                    ", drop file " + one_line(drop_file) + ", line " + one_line(line);
        log_line(stamped);
        to_syslog(LOG_INFO, stamped);
    } catch (const std::bad_alloc&) {
        ::syslog(LOG_ERR, "out of memory while logging a visit");
    }
    errno = saved_errno;
}

void visit_log_end(std::string_view reason, int minutes, int exit_status) {
    const int saved_errno = errno;
    try {
        const std::string stamped = diagnostics_stamp() + "end: " + one_line(reason) + ", " +
                                    std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
                                    ", exit status " + std::to_string(exit_status);
        log_line(stamped);
        to_syslog(LOG_INFO, stamped);
    } catch (const std::bad_alloc&) {
        ::syslog(LOG_ERR, "out of memory while logging a visit");
    }
    errno = saved_errno;
}

}  // namespace varnelle
