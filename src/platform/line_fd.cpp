// The caller on a descriptor the host handed down (fd:N), usually a socket; telnet is spoken
// when it is a TCP socket. The descriptor belongs to the host and is never closed here.
#include "platform/line_common.h"

namespace varnelle {
namespace {

class FdLine final : public DescriptorLine {
public:
    FdLine(int fd, bool telnet) : DescriptorLine(fd, fd, telnet) {}
    ~FdLine() override { close(); }
};

}  // namespace

std::unique_ptr<DescriptorLine> make_fd_line(int fd) { return std::make_unique<FdLine>(fd, telnet_wanted(fd)); }

std::unique_ptr<DescriptorLine> make_fd_line(int fd, bool telnet) { return std::make_unique<FdLine>(fd, telnet); }

}  // namespace varnelle
