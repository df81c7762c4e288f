// A preloaded library for the write-back tests: every fsync and fdatasync waits first (the
// milliseconds in SLOW_FSYNC_MS, 300 when unset), so that a test can kill the program while
// a temporary file is being flushed, as a slow disk would leave it.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

void wait_a_while() {
    const char* text = std::getenv("SLOW_FSYNC_MS");
    const long ms = text != nullptr ? std::strtol(text, nullptr, 10) : 300;
    timespec left{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

}  // namespace

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    wait_a_while();
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    using Fn = int (*)(int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
    wait_a_while();
    return real(fd);
}
