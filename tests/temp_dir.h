// Temporary directories for tests, under $TMPDIR (or /tmp): removed with everything in them
// when the test passed, kept with their path printed when it failed. TempDir lives in a scope;
// make_test_dir hands out a path that lives until the end of the test that asked for it.
// Either makes, when asked, a directory that a program run as another user reaches.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace varnelle::testing {

// True when other users may pass through every directory on the way to `path` and into it
// (search permission for others all the way down), so that a program run as another user
// reaches what lies there.
inline bool others_may_enter(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return false;
    for (;; p = p.parent_path()) {
        const auto perms = std::filesystem::status(p, ec).permissions();
        if (ec || (perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none) return false;
        if (p == p.root_path()) return true;
    }
}

// A fresh directory varnelle-<tag>-XXXXXX under $TMPDIR. With `for_every_user` (a test that
// runs a program as another user), under /tmp when others may not enter $TMPDIR (one made by
// mktemp -d), and open to others for reading and searching.
inline std::string new_temp_dir(std::string_view tag, bool for_every_user = false) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (for_every_user && !others_may_enter(base)) base = "/tmp";
    std::string templ = base + "/varnelle-" + std::string(tag) + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << templ;
    if (for_every_user) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(templ, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec, ec);
    }
    return templ;
}

// The end of a test's directory: kept and named when the test failed, else removed.
inline void remove_or_keep(const std::string& path, bool failed) {
    if (failed) {
        std::fprintf(stderr, "test files kept in %s\n", path.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

class TempDir {
public:
    explicit TempDir(std::string_view tag = "test", bool for_every_user = false)
        : path_(new_temp_dir(tag, for_every_user)) {}
    ~TempDir() { remove_or_keep(path_, ::testing::Test::HasFailure()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& contents) const {
        std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
        std::ofstream(*this / name, std::ios::binary) << contents;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(*this / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
};

// The directories make_test_dir handed out, ended with the test that made them (or with the
// program, for those made outside a test).
class TestDirs : public ::testing::EmptyTestEventListener {
public:
    void add(std::string path) {
        (::testing::UnitTest::GetInstance()->current_test_info() != nullptr ? in_test_ : in_program_)
            .push_back(std::move(path));
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        for (const auto& dir : in_test_) remove_or_keep(dir, info.result()->Failed());
        in_test_.clear();
    }
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        for (const auto& dir : in_program_) remove_or_keep(dir, unit.Failed());
        in_program_.clear();
    }

private:
    std::vector<std::string> in_test_, in_program_;
};

inline std::string make_test_dir(std::string_view tag, bool for_every_user = false) {
    // GoogleTest owns the listener once it is appended.
    static TestDirs* const dirs = [] {
        auto* d = new TestDirs;
        ::testing::UnitTest::GetInstance()->listeners().Append(d);
        return d;
    }();
    std::string path = new_temp_dir(tag, for_every_user);
    dirs->add(path);
    return path;
}

}  // namespace varnelle::testing
