// The caller on a terminal device (/dev/ttyS0, /dev/ttyUSB0, a pty): raw 8N1 at the speed and
// with the flow control the host set; carrier is DCD where the device has modem lines, and
// otherwise the device hanging up.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/door_error.h"
#include "platform/line_common.h"
#include "platform/terminal_guard.h"

namespace varnelle {
namespace {

std::string file_kind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISBLK(mode)) return "a block device";
    return "no device";
}

class TtyLine final : public DescriptorLine {
public:
    explicit TtyLine(int fd) : DescriptorLine(fd, fd, telnet_wanted(fd)), fd_(fd) {}
    ~TtyLine() override {
        close();
        ::close(fd_);
    }

protected:
    bool take_line() override {
        raw_ = false;
        int bits = 0;
        has_modem_lines_ = ioctl(fd_, TIOCMGET, &bits) == 0;
        if (tcgetattr(fd_, &saved_) != 0) return true;  // no terminal: a plain descriptor
        const termios raw = line_raw_mode(saved_, true);
        register_terminal_restore(fd_, saved_);
        raw_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
        if (!raw_) unregister_terminal_restore(fd_);
        return true;
    }
    void release_line() override {
        if (!raw_) return;
        tcsetattr(fd_, TCSANOW, &saved_);
        unregister_terminal_restore(fd_);
        raw_ = false;
    }
    bool modem_carrier() override {
        if (!has_modem_lines_) return true;
        int bits = 0;
        if (ioctl(fd_, TIOCMGET, &bits) != 0) return errno != EIO;
        return (bits & TIOCM_CAR) != 0;
    }
    void drop_input() override { tcflush(fd_, TCIFLUSH); }

private:
    int fd_;
    termios saved_{};
    bool raw_ = false;
    bool has_modem_lines_ = false;
};

}  // namespace

std::unique_ptr<DescriptorLine> make_tty_line(const std::string& path) {
    // Looked at before it is opened: opening a FIFO or a device that is no line may have
    // effects of its own, and reading a file or /dev/null reads as a caller who hung up at once.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISSOCK(st.st_mode))
        throw LineRefused{path + ": " + file_kind(st.st_mode) + kWhatALineIs};
    // O_NOCTTY: the caller's line must never become the door's controlling terminal, or its
    // hang-up would be delivered as the kernel's and not as the line's.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw DoorError(kDeviceUnavailable, kPlaceLineDevice, path + ": " + std::strerror(errno));
    if (!::isatty(fd) && !fd_is_socket(fd)) {
        ::close(fd);  // no terminal: closing it hangs nobody up
        throw LineRefused{path + ": a device that is no terminal" + kWhatALineIs};
    }
    return std::make_unique<TtyLine>(fd);
}

}  // namespace varnelle
