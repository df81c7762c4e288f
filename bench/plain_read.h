// The benchmarks' baseline: a file read from start to end in blocks, every cache line of it
// touched, as a plain program reads a file it looks at.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// Seconds to read `path` whole in blocks of `block` bytes; a file that cannot be opened ends
// the benchmark with status 1.
inline double plain_read(const std::string& path, std::size_t block) {
    std::vector<char> buf(block);
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    unsigned sum = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), block);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i += 64) sum += static_cast<unsigned char>(buf[static_cast<std::size_t>(i)]);
    }
    ::close(fd);
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (sum == 1) std::puts("");  // keeps the loop
    return t;
}

}  // namespace bench
