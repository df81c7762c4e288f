// Which line a port number names: PORTICO_COM<n> is "stdio" (or unset), "fd:N" or the path of
// a terminal device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "platform/diagnostics.h"
#include "platform/door_error.h"
#include "platform/env.h"
#include "platform/line_common.h"

namespace varnelle {
namespace {


std::string port_variable(int com_port) { return "PORTICO_COM" + std::to_string(com_port); }

bool equals_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool names_stdio(const std::optional<std::string>& value) {
    return !value || value->empty() || equals_no_case(*value, "stdio");
}

}  // namespace

std::unique_ptr<Line> line_for_port(int com_port) {
    const std::string variable = port_variable(com_port);
    const auto value = env_get(variable);
    if (names_stdio(value)) return make_stdio_line();
    const std::string& text = *value;

    if (text.size() > 3 && equals_no_case(std::string_view(text).substr(0, 3), "fd:")) {
        int fd = -1;
        const char* first = text.data() + 3;
        const char* last = text.data() + text.size();
        const auto [end, err] = std::from_chars(first, last, fd);
        if (err != std::errc{} || end != last || fd < 0)
            throw LineRefused{variable + "=" + text + ": not a descriptor number" + kWhatALineIs};
        if (fcntl(fd, F_GETFD) < 0) throw LineRefused{variable + "=" + text + ": the descriptor is not open"};
        return make_fd_line(fd);
    }
    if (text.front() == '/') {
        try {
            return make_tty_line(text);
        } catch (DoorError& e) {
            e.detail = variable + "=" + e.detail;  // "PORTICO_COM1=/dev/ttyS9: No such file or directory"
            throw;
        } catch (LineRefused& refused) {
            refused.detail = variable + "=" + refused.detail;
            throw;
        }
    }
    throw LineRefused{variable + "=" + text + ": names no line" + kWhatALineIs};
}

bool line_is_stdio(int com_port) { return names_stdio(env_get(port_variable(com_port))); }

bool line_stderr_is_caller(int com_port) {
    const auto value = env_get(port_variable(com_port));
    if (names_stdio(value)) return diagnostics_stderr_is_line(STDIN_FILENO) || diagnostics_stderr_is_line(STDOUT_FILENO);
    const std::string& text = *value;
    if (text.size() > 3 && equals_no_case(std::string_view(text).substr(0, 3), "fd:")) {
        int fd = -1;
        const auto [end, err] = std::from_chars(text.data() + 3, text.data() + text.size(), fd);
        return err == std::errc{} && end == text.data() + text.size() && fd >= 0 && diagnostics_stderr_is_line(fd);
    }
    struct stat device{};
    struct stat err{};
    if (::stat(text.c_str(), &device) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
    return device.st_dev == err.st_dev && device.st_ino == err.st_ino;
}

bool line_handle_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

std::unique_ptr<Line> line_for_handle(int fd, bool telnet_by_host) {
    if (!line_handle_open(fd))
        throw DoorError(kDeviceUnavailable, kPlaceLinePort, "handle " + std::to_string(fd) + ": descriptor not open");
    const auto setting = env_get("PORTICO_TELNET");
    const bool forced = setting && (*setting == "0" || *setting == "1");
    const bool telnet = forced ? *setting == "1" : telnet_by_host && fd_is_socket(fd);
    return make_fd_line(fd, telnet);
}

}  // namespace varnelle
