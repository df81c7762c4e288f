// The caller on standard input and output, as a Linux BBS runs a native door; a terminal there
// is put in raw mode for the visit and given back its modes when the line is closed.
#include <termios.h>
#include <unistd.h>

#include "platform/line_common.h"
#include "platform/terminal_guard.h"

namespace varnelle {
namespace {

class StdioLine final : public DescriptorLine {
public:
    StdioLine(int in_fd, int out_fd) : DescriptorLine(in_fd, out_fd, telnet_wanted(in_fd)) {}
    ~StdioLine() override { close(); }

protected:
    bool take_line() override {
        raw_ = false;
        if (!isatty(in_fd()) || tcgetattr(in_fd(), &saved_) != 0) return true;
        const termios raw = line_raw_mode(saved_, false);
        // Registered first, so that a fatal signal between the two calls still restores.
        register_terminal_restore(in_fd(), saved_);
        raw_ = tcsetattr(in_fd(), TCSANOW, &raw) == 0;
        if (!raw_) unregister_terminal_restore(in_fd());
        return true;
    }
    void release_line() override {
        // TCSANOW: waiting for output to drain could wait for ever on a stalled terminal.
        if (!raw_) return;
        tcsetattr(in_fd(), TCSANOW, &saved_);
        unregister_terminal_restore(in_fd());
        raw_ = false;
    }
    void drop_input() override {
        if (isatty(in_fd())) tcflush(in_fd(), TCIFLUSH);
    }

private:
    termios saved_{};
    bool raw_ = false;
};

}  // namespace

std::unique_ptr<DescriptorLine> make_stdio_line(int in_fd, int out_fd) {
    return std::make_unique<StdioLine>(in_fd, out_fd);
}

}  // namespace varnelle
