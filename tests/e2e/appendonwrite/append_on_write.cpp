// A preloaded library for the conference-entry tests: the first write or send whose bytes
// hold the text APPEND_WHEN first appends the file APPEND_FROM to the file APPEND_TO, as an
// import that lands at that moment would (the door writes "Scanning" after it has counted
// the conference's headers and before the scan reads them).
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> g_done{false};

// Every byte of `from` appended to `to`; nothing on any failure (the test then sees no growth).
void append_file(const char* from, const char* to) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    const int out = ::open(to, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out >= 0) {
        char buffer[1 << 16];
        for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
            for (ssize_t done = 0; done < n;) {
                // (pwrite on a file opened O_APPEND appends on Linux, and is not the write
                // this library stands in for)
                const ssize_t w = ::pwrite(out, buffer + done, static_cast<size_t>(n - done), 0);
                if (w <= 0) break;
                done += w;
            }
        }
        ::close(out);
    }
    ::close(in);
}

void maybe_append(const void* data, size_t size) {
    if (g_done.load()) return;
    const char* when = std::getenv("APPEND_WHEN");
    const char* from = std::getenv("APPEND_FROM");
    const char* to = std::getenv("APPEND_TO");
    if (when == nullptr || from == nullptr || to == nullptr || *when == '\0') return;
    if (::memmem(data, size, when, ::strlen(when)) == nullptr) return;
    if (g_done.exchange(true)) return;
    append_file(from, to);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using Fn = ssize_t (*)(int, const void*, size_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "write"));
    maybe_append(data, size);
    return real(fd, data, size);
}

extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
    using Fn = ssize_t (*)(int, const void*, size_t, int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "send"));
    maybe_append(data, size);
    return real(fd, data, size, flags);
}
