// The descriptor helpers: whole positioned reads up to the end of a file, whole writes at any
// place, and a descriptor closed exactly once by its owner.
#include "platform/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "temp_dir.h"

namespace varnelle {
namespace {

using testing::TempDir;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FdIo, ReadsWholeOrUpToTheEndAndWritesAtAnyPlace) {
    TempDir dir("fd-io");
    dir.write("F", "0123456789");
    const UniqueFd fd(open_retrying(dir / "F", O_RDWR));
    ASSERT_TRUE(fd);

    struct {
        off_t offset;
        std::size_t size;
        std::string got;
    } const kReads[] = {
        {0, 10, "0123456789"}, {3, 4, "3456"}, {7, 10, "789"}, {10, 5, ""}, {20, 5, ""},
    };
    for (const auto& r : kReads) {
        std::string buf(r.size, '?');
        const ssize_t n = pread_full(fd.get(), buf.data(), buf.size(), r.offset);
        ASSERT_GE(n, 0) << r.offset;
        EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(n)), r.got) << "offset " << r.offset;
    }

    // a write past the end leaves a hole of zeros, as the record files rely on
    EXPECT_EQ(pwrite_full(fd.get(), "AB", 2, 4), 2);
    EXPECT_EQ(pwrite_full(fd.get(), "XY", 2, 12), 2);
    EXPECT_EQ(dir.read("F"), std::string("0123AB6789\0\0XY", 14));

    EXPECT_EQ(pread_full(-1, nullptr, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(open_retrying(dir / "NONE/F", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FdIo, UniqueFdClosesOnceWhereverItWasMoved) {
    TempDir dir("fd-io");
    dir.write("F", "x");
    int raw = -1;
    {
        UniqueFd first(open_retrying(dir / "F", O_RDONLY));
        raw = first.get();
        ASSERT_TRUE(is_open(raw));
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(is_open(raw)) << "a move closes nothing";
    }
    EXPECT_FALSE(is_open(raw)) << "the last owner closed it";

    UniqueFd kept(open_retrying(dir / "F", O_RDONLY));
    const int released = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(is_open(released)) << "a released descriptor is the caller's";
    kept.reset(released);
    kept.reset();
    EXPECT_FALSE(is_open(released));
}

}  // namespace
}  // namespace varnelle
