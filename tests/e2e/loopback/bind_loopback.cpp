// A preloaded library for end-to-end tests that run a server (the news server): every
// listening socket it binds is bound to the loopback address instead of all addresses, and
// to a port the kernel picks, which it writes to the file named by BIND_LOOPBACK_PORT_FILE.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int bind(int fd, const struct sockaddr* addr, socklen_t len) {
    using BindFn = int (*)(int, const struct sockaddr*, socklen_t);
    static BindFn real = reinterpret_cast<BindFn>(dlsym(RTLD_NEXT, "bind"));
    const char* port_file = std::getenv("BIND_LOOPBACK_PORT_FILE");
    int rc;
    if (addr != nullptr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        sockaddr_in a = *reinterpret_cast<const sockaddr_in*>(addr);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (port_file != nullptr) a.sin_port = 0;
        rc = real(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else if (addr != nullptr && addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a = *reinterpret_cast<const sockaddr_in6*>(addr);
        a.sin6_addr = in6addr_loopback;
        if (port_file != nullptr) a.sin6_port = 0;
        rc = real(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        return real(fd, addr, len);
    }
    if (rc == 0 && port_file != nullptr) {
        sockaddr_storage got{};
        socklen_t n = sizeof got;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&got), &n) == 0) {
            int port = got.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port)
                                                : ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port);
            // Written beside and renamed, so that a reader never sees half a number.
            std::string tmp = std::string(port_file) + ".tmp";
            if (std::FILE* f = std::fopen(tmp.c_str(), "w")) {
                std::fprintf(f, "%d\n", port);
                std::fclose(f);
                std::rename(tmp.c_str(), port_file);
            }
        }
    }
    return rc;
}
